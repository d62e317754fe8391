// The script text hook thunk between a caller and a routine that both use the
// game's register convention, over a table loaded through a pack.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "hostif/host_items.h"
#include "module_fixture.h"
#include "text/script_text_hook.h"
#include "text/text.h"

extern "C" {
// SetUp points scriptTextRoutine at this symbol, so the hook under test calls it as the game's
// routine. fakeRoutineBody records what the routine received.
void fakeScriptRoutine();
// Calls fn with the routine's register convention, passing record, edx, selector and fourth.
// Afterwards it leaves the registers and the stack adjustment it observed in the globals on the
// next line.
uint32_t callWithRoutineConvention(void* fn, void* record, uint32_t edx, uint32_t selector,
                                   uint32_t fourth);
// fetch compares these values with fixed ones. EBX, ESI and EDI must come back unchanged, EDX as
// the routine left it, and the stack 8 bytes short.
uint32_t espBeforeCall, edxAfterCall, ebxAfterCall, esiAfterCall, ediAfterCall, stackLeftByCall;

// What the fake routine received, and what it writes.
void* seenRecord;
uint32_t seenEdx, seenSelector, seenFourth;
int32_t routineId;
std::string* routineText;
std::vector<uint8_t>* afterRoutine;  // the record as the routine left it

// Writes routineId into the record's first 4 bytes and routineText with its NUL from offset 4. It
// then snapshots afterRoutine->size() bytes (RECORD_BYTES, as set in SetUp) into afterRoutine.
uint32_t fakeRoutineBody(void* record, uint32_t edx, uint32_t selector, uint32_t fourth)
{
    seenRecord = record;
    seenEdx = edx;
    seenSelector = selector;
    seenFourth = fourth;
    std::memcpy(record, &routineId, 4);
    std::memcpy(static_cast<char*>(record) + 4, routineText->c_str(), routineText->size() + 1);
    // The snapshot is taken before returning, so produced holds the record before the hook writes
    // any translation; tests compare the final record against it.
    afterRoutine->assign(static_cast<uint8_t*>(record),
                         static_cast<uint8_t*>(record) + afterRoutine->size());
    // The result depends on both stack arguments, so fetch can see EAX pass through the hook
    // unchanged. For example, selector 7 with fourth 0x44444444 gives 0xE1E14443.
    return 0xA5A50000u ^ selector ^ fourth;
}
}

namespace {

// Guard bytes past the text area. Tests check they are untouched, to catch writes beyond the
// capacity.
const size_t GUARD = 64;
// Record layout: a 4-byte id, then SCRIPT_TEXT_CAPACITY bytes of text, then the guard.
const size_t RECORD_BYTES = 4 + host::SCRIPT_TEXT_CAPACITY + GUARD;

class ScriptTextHook : public ModuleFixture {
protected:
    void SetUp() override
    {
        ModuleFixture::SetUp();
        // Member 1 is shorter than hostText, and 2 is plain ASCII. Members 3 (3000 'L') and 4
        // (1500 Han characters) are long enough that LongTranslationsStopAtTheTextArea checks the
        // cut.
        loadTable(R"({"1":"短","2":"translated line","3":")" + std::string(3000, 'L') + R"(","4":")" +
                  repeat("中", 1500) + R"("})");
        scriptTextRoutine = reinterpret_cast<void*>(fakeScriptRoutine);
        routineText = &hostText;
        afterRoutine = &produced;
        produced.assign(RECORD_BYTES, 0);
        // Filling with 0xCC makes any byte that neither the routine nor the hook writes stand out
        // from what they do write.
        record.assign(RECORD_BYTES, 0xCC);
    }

    // Runs the hook as the game would; checks the convention on the way.
    uint32_t fetch(int32_t id, uint32_t selector, uint32_t edx = 0x5EEDED0E, uint32_t fourth = 0x44444444)
    {
        // This is the id the fake routine writes into the record. The hook looks up that id, not
        // anything the caller passes.
        routineId = id;
        const uint32_t eax = callWithRoutineConvention(reinterpret_cast<void*>(scriptTextHook),
                                                       record.data(), edx, selector, fourth);
        EXPECT_EQ(seenRecord, record.data());
        EXPECT_EQ(seenEdx, edx);
        EXPECT_EQ(seenSelector, selector);
        EXPECT_EQ(seenFourth, fourth);
        EXPECT_EQ(eax, 0xA5A50000u ^ selector ^ fourth) << "the routine's result";
        EXPECT_EQ(edxAfterCall, 0xD00DF00Du) << "EDX as the routine returned it";
        EXPECT_EQ(stackLeftByCall, 8u) << "the caller removes the two stack arguments";
        EXPECT_EQ(ebxAfterCall, 0x11111111u);
        EXPECT_EQ(esiAfterCall, 0x22222222u);
        EXPECT_EQ(ediAfterCall, 0x33333333u);
        return eax;
    }

    // The record as the routine produced it with `text` written over the
    // start of its text area (NUL included), the rest as the routine left it.
    std::vector<uint8_t> producedWith(const std::string& text) const
    {
        // Starts from the routine's own record, so the bytes after the translation's NUL keep the
        // host's text.
        std::vector<uint8_t> want = produced;
        std::memcpy(want.data() + 4, text.c_str(), text.size() + 1);
        return want;
    }

    std::string hostText = "ORIGINAL JAPANESE LINE, LONGER THAN SOME TRANSLATIONS";
    std::vector<uint8_t> produced, record;
};

// From these cases, a selector with bit 28 set, or exactly 0x0FFFFFFF, leaves the routine's record
// as it was. Any other selector gets the translation when the id has one.
TEST_F(ScriptTextHook, SelectorsAndIds)
{
    struct Case {
        const char* label;
        int32_t id;
        uint32_t selector;
        bool translated;
    } cases[] = {
        {"plain selector", 2, 0, true},
        {"0x0FFFFFFE is looked up", 2, 0x0FFFFFFE, true},
        {"low bits set", 2, 0x00000001, true},
        {"bits above 28 only", 2, 0x20000000, true},
        {"0x0FFFFFFF untouched", 2, 0x0FFFFFFF, false},
        {"0x10000000 untouched", 2, 0x10000000, false},
        {"bit 28 with others", 2, 0x1FFFFFFF, false},
        {"all bits", 2, 0xFFFFFFFF, false},
        {"bit 28 and 29", 2, 0x30000000, false},
        {"id without translation", 99, 0, false},
        {"negative id without translation", -2, 0, false},
    };
    for (const auto& c : cases) {
        // The record is reset each case, so one case's writes cannot satisfy the next.
        record.assign(RECORD_BYTES, 0xCC);
        fetch(c.id, c.selector);
        const auto want = c.translated ? producedWith(findTranslation(c.id)) : produced;
        EXPECT_EQ(record, want) << c.label;
    }
}

TEST_F(ScriptTextHook, ExtraTextAndShortTranslationKeepTheOldTail)
{
    // Selector 7 has bit 28 clear, and id 266 gets the extra text although the table has no member
    // 266.
    fetch(266, 7);
    EXPECT_EQ(record, producedWith("FUCK_VANTILE"));
    EXPECT_STREQ(reinterpret_cast<char*>(record.data()) + 4, "FUCK_VANTILE");

    fetch(1, 0);
    const std::string shortText = findTranslation(1);
    EXPECT_LT(shortText.size(), hostText.size());
    EXPECT_EQ(record, producedWith(shortText));
    // After the translation's NUL the host's own bytes are still there.
    EXPECT_EQ(std::memcmp(record.data() + 4 + shortText.size() + 1,
                          hostText.c_str() + shortText.size() + 1, hostText.size() - shortText.size()), 0);
}

TEST_F(ScriptTextHook, LongTranslationsStopAtTheTextArea)
{
    for (int32_t id : {3, 4}) {
        record.assign(RECORD_BYTES, 0xCC);
        fetch(id, 0);
        const char* area = reinterpret_cast<char*>(record.data()) + 4;
        // strnlen stops at the capacity, so a length below it proves the NUL lies inside the text
        // area.
        const size_t length = strnlen(area, host::SCRIPT_TEXT_CAPACITY);
        ASSERT_LT(length, host::SCRIPT_TEXT_CAPACITY) << "id " << id << ": NUL inside the area";
        EXPECT_EQ(std::string(area, length), findTranslation(id));
        // Nothing past the area changed.
        EXPECT_TRUE(std::equal(record.begin() + 4 + host::SCRIPT_TEXT_CAPACITY, record.end(),
                               produced.begin() + 4 + host::SCRIPT_TEXT_CAPACITY))
            << "id " << id;
    }
    // Whole characters only: a cut multi-byte text converts back cleanly.
    const char* han = reinterpret_cast<char*>(record.data()) + 4;
    // MB_ERR_INVALID_CHARS makes the count 0 for a sequence cut mid-character. The record holds id
    // 4's text from the last pass, and with length -1 the NUL counts, so more than 1 means at
    // least one whole character.
    const int units = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, han, -1, nullptr, 0);
    EXPECT_GT(units, 1) << "cut inside a character";
}

// writeRecordText bounds the text on its own. Given 2 × capacity bytes of 'h', it writes capacity
// − 1 of them and a NUL in the area's last byte, and leaves the id and the guard alone.
TEST(WriteRecordText, BoundsEvenATextTheTableWouldNeverHold)
{
    std::vector<char> record(4 + host::SCRIPT_TEXT_CAPACITY + GUARD, 'g');
    const std::string huge(host::SCRIPT_TEXT_CAPACITY * 2, 'h');
    writeRecordText(record.data(), huge.c_str());
    EXPECT_EQ(record[4 + host::SCRIPT_TEXT_CAPACITY - 1], '\0');
    EXPECT_EQ(std::string(record.data() + 4), std::string(host::SCRIPT_TEXT_CAPACITY - 1, 'h'));
    EXPECT_EQ(std::string(record.begin() + 4 + host::SCRIPT_TEXT_CAPACITY, record.end()), std::string(GUARD, 'g'));
    EXPECT_EQ(std::string(record.data(), 4), "gggg") << "the id is not touched";
}

}  // namespace
