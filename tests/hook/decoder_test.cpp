// The x86-32 length decoder against Capstone (CS_ARCH_X86, CS_MODE_32): on
// real function heads and on a large number of random byte buffers.
//
// Where the two disagree and the processor sides with us, or where we refuse
// on purpose, the case is one of the labelled exceptions below; any other
// disagreement fails.
#include "hook/x86_decode.h"

#include <capstone/capstone.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Two hex digits and a space per byte. t holds those three characters plus the terminator.
std::string hex(const uint8_t* p, size_t n)
{
    std::string s;
    char t[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(t, sizeof t, "%02X ", p[i]);
        s += t;
    }
    return s;
}

// Owns one 32-bit x86 Capstone handle and one instruction buffer, reused by every call to length.
class Capstone {
public:
    Capstone()
    {
        EXPECT_EQ(cs_open(CS_ARCH_X86, CS_MODE_32, &handle_), CS_ERR_OK);
        insn_ = cs_malloc(handle_);
    }
    ~Capstone()
    {
        cs_free(insn_, 1);
        cs_close(&handle_);
    }
    // Length of the first instruction, 0 when Capstone rejects the bytes.
    size_t length(const uint8_t* p, size_t n, std::string* text = nullptr)
    {
        const uint8_t* code = p;
        size_t size = n;
        uint64_t address = 0x401000;
        // Decodes one instruction only. The address affects only the printed text of relative
        // operands, never the length.
        if (!cs_disasm_iter(handle_, &code, &size, &address, insn_)) return 0;
        if (text) *text = std::string(insn_->mnemonic) + " " + insn_->op_str;
        return insn_->size;
    }

private:
    csh handle_ = 0;
    cs_insn* insn_ = nullptr;
};

// Decodes a whole buffer instruction by instruction.
std::vector<size_t> lengths(const Bytes& code)
{
    // Decodes back to back from the start. A refusal appends 0 and stops, so a corpus expectation
    // without a 0 means every byte was taken by a whole instruction. For example, 33 C0 C3 55 8B
    // EC gives {2, 1, 1, 2}.
    std::vector<size_t> out;
    size_t pos = 0;
    while (pos < code.size()) {
        x86::Instruction insn;
        if (!x86::decode(code.data() + pos, code.size() - pos, insn)) {
            out.push_back(0);
            break;
        }
        out.push_back(insn.length);
        pos += insn.length;
    }
    return out;
}

// `expected` is the length of each instruction in order, and together they cover the whole buffer.
struct CorpusCase {
    const char* label;
    Bytes code;
    std::vector<size_t> expected;
};

// Heads of real functions as compilers and system libraries lay them out.
const CorpusCase CORPUS[] = {
    {"frame prologue", {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10, 0x53, 0x56, 0x57}, {1, 2, 3, 1, 1, 1}},
    {"hot-patch prologue", {0x8B, 0xFF, 0x55, 0x8B, 0xEC}, {2, 1, 2}},
    {"SEH prologue",
     {0x55, 0x8B, 0xEC, 0x6A, 0xFF, 0x68, 0x10, 0x20, 0x40, 0x00, 0x64, 0xA1, 0x00, 0x00, 0x00,
      0x00, 0x50, 0x64, 0x89, 0x25, 0x00, 0x00, 0x00, 0x00},
     {1, 2, 2, 5, 6, 1, 7}},
    {"stack-realigning prologue",
     {0x8D, 0x4C, 0x24, 0x04, 0x83, 0xE4, 0xF0, 0xFF, 0x71, 0xFC, 0x55, 0x89, 0xE5, 0x51},
     {4, 3, 3, 1, 2, 1}},
    {"Wine 8 kernel32 thunk",
     {0x8B, 0xFF, 0x55, 0x8B, 0xEC, 0x5D, 0xFF, 0x25, 0x78, 0x56, 0x34, 0x12}, {2, 1, 2, 1, 6}},
    {"thiscall routine",
     {0x55, 0x8B, 0xEC, 0x51, 0x89, 0x4D, 0xFC, 0x8B, 0x45, 0xFC, 0x8B, 0x40, 0x04, 0x8B, 0xE5,
      0x5D, 0xC3},
     {1, 2, 1, 3, 3, 3, 2, 1, 1}},
    {"fastcall routine branching with 74 xx",
     {0x85, 0xC9, 0x74, 0x05, 0x8B, 0x01, 0x03, 0xC2, 0xC3, 0x83, 0xC8, 0xFF, 0xC3},
     {2, 2, 2, 2, 1, 3, 1}},
    {"call rel32 first", {0xE8, 0x10, 0x00, 0x00, 0x00, 0x85, 0xC0, 0x75, 0x02}, {5, 2, 2}},
    {"E9 head (hooked already)", {0xE9, 0x00, 0x10, 0x00, 0x00}, {5}},
    {"FF 25 head (import thunk)", {0xFF, 0x25, 0x00, 0x20, 0x40, 0x00}, {6}},
    {"push imm32 / ret", {0x68, 0x00, 0x10, 0x40, 0x00, 0xC3}, {5, 1}},
    {"tiny function with padding", {0x33, 0xC0, 0xC3, 0xCC, 0xCC}, {2, 1, 1, 1}},
    {"tiny function without padding", {0x33, 0xC0, 0xC3, 0x55, 0x8B, 0xEC}, {2, 1, 1, 2}},
    {"loop, loope, loopne, jecxz, jcxz",
     {0xE3, 0x06, 0x8D, 0x04, 0x09, 0xC3, 0xE2, 0xFA, 0xE1, 0xF8, 0xE0, 0xF6, 0x67, 0xE3, 0x02},
     {2, 3, 1, 2, 2, 2, 3}},
    {"66 C7 45 F8 00 00", {0x66, 0xC7, 0x45, 0xF8, 0x00, 0x00}, {6}},
    {"8B 04 85 disp32", {0x8B, 0x04, 0x85, 0x00, 0x10, 0x40, 0x00}, {7}},
    {"8B 44 05 08", {0x8B, 0x44, 0x05, 0x08}, {4}},
    {"F7 05 disp32 imm32", {0xF7, 0x05, 0x00, 0x10, 0x40, 0x00, 0x01, 0x00, 0x00, 0x00}, {10}},
    {"66 0F AF 1D disp32", {0x66, 0x0F, 0xAF, 0x1D, 0x00, 0x10, 0x40, 0x00}, {8}},
    {"67 A0 24 28", {0x67, 0xA0, 0x24, 0x28}, {4}},
    {"C8 10 00 00", {0xC8, 0x10, 0x00, 0x00}, {4}},
    {"SIB with no base and disp32", {0x8B, 0x04, 0x25, 0x00, 0x10, 0x40, 0x00}, {7}},
    {"16-bit addressing [bp+si+disp16]", {0x67, 0x8B, 0x82, 0x34, 0x12}, {5}},
    {"SSE: movss, palignr, pshufb",
     {0xF3, 0x0F, 0x10, 0x45, 0x08, 0x66, 0x0F, 0x3A, 0x0F, 0xC1, 0x08, 0x66, 0x0F, 0x38, 0x00, 0xC1},
     {5, 6, 5}},
    {"x87: fld, fstp [esp], fnstsw ax", {0xD9, 0x45, 0x08, 0xDD, 0x1C, 0x24, 0xDF, 0xE0}, {3, 3, 2}},
    {"lock cmpxchg, fs load", {0xF0, 0x0F, 0xB1, 0x0A, 0x64, 0x8B, 0x0D, 0x00, 0x00, 0x00, 0x00}, {4, 7}},
    {"mov eax, cr0 (ModRM names registers whatever mod says)", {0x0F, 0x20, 0x40}, {3}},
    {"VEX: vzeroupper, vpalignr", {0xC5, 0xF8, 0x77, 0xC4, 0xE3, 0x79, 0x0F, 0xC1, 0x08}, {3, 6}},
    {"branch hint, rep ret, ret imm16", {0x2E, 0x74, 0x05, 0xF3, 0xC3, 0xC2, 0x08, 0x00}, {3, 2, 3}},
    {"call rel16 with 66", {0x66, 0xE8, 0x00, 0x00}, {4}},
    {"test/imul/enter immediates", {0xF6, 0x45, 0x08, 0x01, 0x69, 0xC0, 0x10, 0x27, 0x00, 0x00}, {4, 6}},
};

TEST(DecoderCorpus, LengthsOfRealHeadsAgreeWithCapstone)
{
    Capstone cs;
    for (const CorpusCase& c : CORPUS) {
        SCOPED_TRACE(c.label);
        // Our whole split must match `expected`. Capstone is then asked at each expected boundary,
        // so both decoders agree instruction by instruction.
        EXPECT_EQ(lengths(c.code), c.expected);
        size_t pos = 0;
        for (size_t len : c.expected) {
            EXPECT_EQ(cs.length(c.code.data() + pos, c.code.size() - pos), len) << "at " << pos;
            pos += len;
        }
    }
}

struct BranchCase {
    const char* label;
    Bytes code;
    x86::Branch branch;
    bool endsFlow;
    // The signed displacement as encoded, taken from the instruction's end. For example, EB FE
    // gives -2, a jump to itself.
    int32_t relative;
};

TEST(DecoderCorpus, BranchesAreClassified)
{
    const BranchCase cases[] = {
        {"jmp rel8", {0xEB, 0xFE}, x86::Branch::JmpRel8, true, -2},
        {"jmp rel32", {0xE9, 0x00, 0x01, 0x00, 0x00}, x86::Branch::JmpRel32, true, 0x100},
        {"jcc rel8", {0x7F, 0x10}, x86::Branch::JccRel8, false, 0x10},
        {"jcc rel32", {0x0F, 0x85, 0xF0, 0xFF, 0xFF, 0xFF}, x86::Branch::JccRel32, false, -16},
        {"call rel32", {0xE8, 0x05, 0x00, 0x00, 0x00}, x86::Branch::CallRel32, false, 5},
        {"loop", {0xE2, 0xFA}, x86::Branch::LoopRel8, false, -6},
        {"jcxz (67)", {0x67, 0xE3, 0x02}, x86::Branch::LoopRel8, false, 2},
        {"jcc with 66: EIP truncated", {0x66, 0x74, 0x02}, x86::Branch::Unrelocatable, false, 2},
        {"jmp rel16", {0x66, 0xE9, 0x10, 0x00}, x86::Branch::Unrelocatable, true, 0x10},
        {"xbegin", {0xC7, 0xF8, 0x00, 0x00, 0x00, 0x00}, x86::Branch::Unrelocatable, false, 0},
        {"ret", {0xC3}, x86::Branch::None, true, 0},
        {"ret imm16", {0xC2, 0x04, 0x00}, x86::Branch::None, true, 0},
        {"jmp [abs32]", {0xFF, 0x25, 0x00, 0x10, 0x40, 0x00}, x86::Branch::None, true, 0},
        {"jmp far", {0xEA, 0, 0, 0, 0, 0x1B, 0}, x86::Branch::None, true, 0},
        {"call [abs32]", {0xFF, 0x15, 0x00, 0x10, 0x40, 0x00}, x86::Branch::None, false, 0},
    };
    for (const BranchCase& c : cases) {
        SCOPED_TRACE(c.label);
        x86::Instruction insn;
        ASSERT_TRUE(x86::decode(c.code.data(), c.code.size(), insn));
        EXPECT_EQ(insn.length, c.code.size());
        EXPECT_EQ(insn.branch, c.branch);
        EXPECT_EQ(insn.endsFlow, c.endsFlow);
        // The displacement is checked only for branch kinds. For the Unrelocatable kinds it is
        // still the encoded value, such as 2 for 66 74 02.
        if (c.branch != x86::Branch::None) {
            EXPECT_EQ(insn.relative, c.relative);
        }
    }
}

TEST(DecoderCorpus, NeverReadsPastTheAvailableBytes)
{
    // Every prefix of a complete instruction is refused, and so is a run of
    // 15 prefixes (the processor's limit is 15 bytes in all).
    for (const CorpusCase& c : CORPUS) {
        SCOPED_TRACE(c.label);
        const size_t first = c.expected.front();
        // Every length shorter than the first instruction is refused. n = 0 passes a null pointer.
        for (size_t n = 0; n < first; ++n) {
            Bytes cut(c.code.begin(), c.code.begin() + n);  // exact size: ASan sees overreads
            x86::Instruction insn;
            EXPECT_FALSE(x86::decode(cut.empty() ? nullptr : cut.data(), n, insn)) << n;
        }
    }
    // Fifteen 66 prefixes and a NOP make 16 bytes, past the 15-byte limit, so the decode is
    // refused. Dropping one prefix gives exactly 15, which is accepted.
    Bytes prefixes(15, 0x66);
    prefixes.push_back(0x90);
    x86::Instruction insn;
    EXPECT_FALSE(x86::decode(prefixes.data(), prefixes.size(), insn));
    prefixes.erase(prefixes.begin());
    EXPECT_TRUE(x86::decode(prefixes.data(), prefixes.size(), insn));
    EXPECT_EQ(insn.length, 15);
}

// --- random buffers ------------------------------------------------------

struct Prefixes {
    // count covers every leading legacy prefix. Segment overrides and 67 are counted but set no
    // flag.
    size_t count = 0;
    bool lock = false, rep = false, operand16 = false;
};

Prefixes legacyPrefixes(const uint8_t* p, size_t n)
{
    Prefixes r;
    // Stops at the first byte that is not a legacy prefix, or at the end of the buffer.
    while (r.count < n) {
        const uint8_t b = p[r.count];
        if (b == 0xF0) r.lock = true;
        else if (b == 0xF2 || b == 0xF3) r.rep = true;
        else if (b == 0x66) r.operand16 = true;
        else if (!(b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0x64 || b == 0x65 || b == 0x67))
            break;
        ++r.count;
    }
    return r;
}

// A disagreement we accept, with the reason it is not a decoder fault.
// Returns its label, or "" when the disagreement is unexplained.
std::string explain(const uint8_t* b, size_t n, size_t ours, size_t theirs)
{
    const Prefixes pre = legacyPrefixes(b, n);
    // At least an opcode, one more byte and a third byte are needed after the prefixes; otherwise
    // no explanation applies.
    if (pre.count + 2 >= n) return "";
    const uint8_t op = b[pre.count], op2 = b[pre.count + 1];
    const uint8_t modrm2 = pre.count + 2 < n ? b[pre.count + 2] : 0;
    // In 32-bit mode, C4, C5 and 62 start VEX or EVEX only when the next byte's top two bits are
    // 11. Otherwise they are LES, LDS or BOUND, so this test separates the two.
    const bool modIs3 = (op2 >> 6) == 3;

    // Checked before anything else, so it applies whichever side decoded the bytes.
    if (op != 0x0F && pre.operand16 && pre.rep)
        return "66 with F2/F3 on a one-byte opcode: Capstone 4 drops 66's operand-size meaning (or the instruction), the processor keeps it";
    // Both decoders accepted the bytes but gave different lengths.
    if (ours && theirs) {
        if (op == 0x0F && (op2 == 0xB9 || op2 == 0xFF))
            return "UD1/UD0 (0F B9, 0F FF): Capstone 4 reads no ModRM, the processor manuals give them one";
        if (op == 0x0F && op2 == 0x78 && pre.rep && (modrm2 >> 6) == 3)
            return "F2 0F 78 with register operands: the decoder takes AMD's INSERTQ (two immediate bytes), Capstone VMREAD";
        return "";
    }
    if (theirs) {  // Capstone decodes what we refuse
        if (pre.lock) {
            // The same bytes without LOCK decode to Capstone's length.
            Bytes plain;
            // Only F0 bytes inside the prefix run are dropped. Later F0 bytes belong to the
            // instruction.
            for (size_t i = 0; i < n; ++i)
                if (i >= pre.count || b[i] != 0xF0) plain.push_back(b[i]);
            x86::Instruction insn;
            const size_t dropped = n - plain.size();
            // For example, F0 01 C0 without LOCK is 01 C0, 2 bytes. With the one dropped byte that
            // gives 3, Capstone's length, so LOCK is the only thing we refused.
            if (x86::decode(plain.data(), plain.size(), insn) && insn.length + dropped == theirs)
                return "LOCK on an instruction that cannot be locked: the processor raises #UD, Capstone 4 accepts it";
        }
        // The ModRM reg field picks the register. In 8E, a reg of 1 names CS.
        if (op == 0x8E && ((op2 >> 3) & 7) == 1)
            return "MOV CS, r/m (8E /1): the processor raises #UD, Capstone 4 accepts it";
        if (op == 0x8F && ((op2 >> 3) & 7) != 0)
            return "XOP (8F, AMD only): not decoded, refused";
        if ((op == 0xC4 || op == 0xC5) && modIs3 && (pre.rep || pre.operand16 || pre.lock))
            return "VEX after a 66/F2/F3/F0 prefix: the processor raises #UD, Capstone 4 accepts it";
        if (op == 0x62 && modIs3) return "EVEX (AVX-512): not decoded, refused";
        if (op == 0x0F && (op2 == 0xA6 || op2 == 0xA7))
            return "VIA PadLock (0F A6, 0F A7): not decoded, refused";
        return "";
    }
    // We decode what Capstone refuses: only where we check the instruction's
    // shape but not which forms of the opcode are defined. The processor
    // raises #UD on these, and so would a copy of them in a trampoline.
    if (op == 0x0F)
        return "0F map: a form the processor refuses for its mandatory prefix, operand kind or ModRM reg (shape decoded, definedness not checked)";
    // These bytes are taken as VEX by the same ModRM top-bits rule as above.
    if ((op == 0xC4 || op == 0xC5) && modIs3)
        return "VEX: an opcode undefined in its map (shape decoded, definedness not checked)";
    return "";
}

// Counts of buffers, buffers where both gave the same length, and buffers both refused. exceptions
// counts each explained label, and faults holds up to 40 unexplained samples.
struct Tally {
    size_t buffers = 0, agree = 0, bothRefuse = 0;
    std::map<std::string, size_t> exceptions;
    std::vector<std::string> faults;
};

void compare(Capstone& cs, const uint8_t* b, size_t n, Tally& t)
{
    ++t.buffers;
    x86::Instruction insn;
    // A refusal counts as length 0, the same value Capstone's wrapper returns, so refusing on both
    // sides compares equal.
    const size_t ours = x86::decode(b, n, insn) ? insn.length : 0;
    std::string text;
    const size_t theirs = cs.length(b, n, &text);
    // Both sides gave the same length, or both refused, so nothing needs explaining.
    if (ours == theirs) {
        ++(ours ? t.agree : t.bothRefuse);
        return;
    }
    // A disagreement with an accepted reason is only counted, never failed.
    const std::string why = explain(b, n, ours, theirs);
    if (!why.empty()) {
        ++t.exceptions[why];
        return;
    }
    // Past 40 samples, the last entry is overwritten with "... more", so the list stays at 40.
    if (t.faults.size() < 40)
        t.faults.push_back(hex(b, n) + " ours=" + std::to_string(ours) +
                           " capstone=" + std::to_string(theirs) + " " + text);
    else
        t.faults.back() = "... more";
}

// Prints the totals and each exception's count, then adds one test failure for each unexplained
// sample.
void report(const char* name, const Tally& t)
{
    std::printf("%s: %zu buffers, %zu agree on a length, %zu refused by both\n", name, t.buffers,
                t.agree, t.bothRefuse);
    for (const auto& [why, count] : t.exceptions) std::printf("  %8zu  %s\n", count, why.c_str());
    for (const std::string& f : t.faults) ADD_FAILURE() << "unexplained disagreement: " << f;
}

// Uniform bytes mostly exercise the one-byte map; the other streams start
// with the escapes and prefixes so the 0F, 0F 38, 0F 3A and VEX maps and the
// prefix combinations are covered about as densely.
TEST(DecoderRandom, AgreesWithCapstoneOnRandomBuffers)
{
    // A fixed seed makes every run draw the same buffers, so a fault reproduces.
    Capstone cs;
    std::mt19937 rng(20240611);
    // Each lead replaces the start of every 16-byte buffer for that stream. The empty lead leaves
    // the bytes uniform.
    const std::vector<Bytes> leads = {
        {}, {0x0F}, {0x0F, 0x38}, {0x0F, 0x3A}, {0x66, 0x0F}, {0xF3, 0x0F}, {0xF2, 0x0F},
        {0xC5}, {0xC4}, {0xF0}, {0x67}, {0x66}, {0xD8}, {0xDB}, {0xDD}, {0xDF},
    };
    const size_t perLead = 100000;
    Tally all;
    for (const Bytes& lead : leads) {
        Tally t;
        for (size_t i = 0; i < perLead; ++i) {
            uint8_t b[16];
            for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
            for (size_t k = 0; k < lead.size(); ++k) b[k] = lead[k];
            compare(cs, b, sizeof b, t);
        }
        all.buffers += t.buffers;
        all.agree += t.agree;
        all.bothRefuse += t.bothRefuse;
        for (const auto& [why, count] : t.exceptions) all.exceptions[why] += count;
        // Each stream caps its own samples at 40, so the merged list can hold up to 40 per lead.
        all.faults.insert(all.faults.end(), t.faults.begin(), t.faults.end());
    }
    report("random buffers", all);
    // If most buffers were refused by both sides, the agreement checks would say little, so more
    // than half must decode to a matching length.
    EXPECT_GT(all.agree, all.buffers / 2) << "the comparison must mostly run on decodable bytes";
}

TEST(DecoderRandom, ShortBuffersAreRefusedOrDecodedWithinThem)
{
    // Random bytes cut at every length: a result is never longer than what
    // was offered, and matches the uncut decode whenever it fits.
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i) {
        uint8_t b[16];
        for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
        x86::Instruction full;
        // The decode of the whole 16 bytes is the reference that every cut is held to.
        const bool fullOk = x86::decode(b, sizeof b, full);
        for (size_t n = 0; n < sizeof b; ++n) {
            // Exactly n bytes, so a read past them lands outside the allocation.
            Bytes cut(b, b + n);
            x86::Instruction insn;
            const bool ok = x86::decode(cut.data(), n, insn);
            // A cut succeeds exactly when the full decode succeeded and fits in n bytes, and then
            // with the same length. Longer buffers never change what a short, complete instruction
            // decodes to.
            ASSERT_EQ(ok, fullOk && full.length <= n) << hex(b, sizeof b) << " cut at " << n;
            if (ok) {
                ASSERT_EQ(insn.length, full.length);
            }
        }
    }
}

}  // namespace
