#include "hook/x86_decode.h"

#include <array>

namespace x86 {
namespace {

constexpr size_t MAX_LENGTH = 15;

// Operand shape of an opcode.
enum : uint8_t {
    MODRM = 0x01,    // ModRM (with SIB and displacement as it says) follows
    IMM8 = 0x02,     // one immediate byte
    IMM16 = 0x04,    // two immediate bytes whatever the operand size
    IMMZ = 0x08,     // two or four immediate bytes by operand size
    SPECIAL = 0x40,  // shape depends on more than the opcode: decoded by hand
    BAD = 0x80,      // undefined in 32-bit mode
};

constexpr std::array<uint8_t, 256> makeOneByteMap()
{
    std::array<uint8_t, 256> t{};
    // 00-3F: the eight ALU groups, Eb,Gb / Ev,Gv / Gb,Eb / Gv,Ev / AL,ib /
    // eAX,iz, then push/pop segment or BCD adjust (no operands).
    for (int op = 0; op < 0x40; ++op) {
        switch (op & 7) {
        case 0: case 1: case 2: case 3: t[op] = MODRM; break;
        case 4: t[op] = IMM8; break;
        case 5: t[op] = IMMZ; break;
        default: t[op] = 0; break;
        }
    }
    t[0x62] = SPECIAL;                        // BOUND, or EVEX when mod is 11
    t[0x63] = MODRM;                          // ARPL
    t[0x68] = IMMZ;                           // push iz
    t[0x69] = MODRM | IMMZ;                   // imul Gv,Ev,iz
    t[0x6A] = IMM8;                           // push ib
    t[0x6B] = MODRM | IMM8;                   // imul Gv,Ev,ib
    for (int op = 0x70; op <= 0x7F; ++op) t[op] = IMM8;  // Jcc rel8
    t[0x80] = MODRM | IMM8;
    t[0x81] = MODRM | IMMZ;
    t[0x82] = MODRM | IMM8;                   // alias of 80, valid outside 64-bit mode
    t[0x83] = MODRM | IMM8;
    for (int op = 0x84; op <= 0x8E; ++op) t[op] = MODRM;
    t[0x8C] = SPECIAL;                        // mov Ev,Sreg: six segment registers
    t[0x8E] = SPECIAL;                        // mov Sreg,Ev: CS cannot be loaded
    t[0x8D] = SPECIAL;                        // LEA: memory operand only
    t[0x8F] = SPECIAL;                        // pop Ev: /0 only
    t[0x9A] = SPECIAL;                        // call far ptr16:32
    for (int op = 0xA0; op <= 0xA3; ++op) t[op] = SPECIAL;  // mov moffs
    t[0xA8] = IMM8;
    t[0xA9] = IMMZ;
    for (int op = 0xB0; op <= 0xB7; ++op) t[op] = IMM8;
    for (int op = 0xB8; op <= 0xBF; ++op) t[op] = IMMZ;
    t[0xC0] = MODRM | IMM8;
    t[0xC1] = MODRM | IMM8;
    t[0xC2] = IMM16;                          // ret iw
    t[0xC4] = SPECIAL;                        // LES, or VEX3 when mod is 11
    t[0xC5] = SPECIAL;                        // LDS, or VEX2 when mod is 11
    t[0xC6] = SPECIAL;                        // mov Eb,ib /0; XABORT
    t[0xC7] = SPECIAL;                        // mov Ev,iz /0; XBEGIN
    t[0xC8] = SPECIAL;                        // enter iw,ib
    t[0xCA] = IMM16;                          // retf iw
    t[0xCD] = IMM8;                           // int ib
    for (int op = 0xD0; op <= 0xD3; ++op) t[op] = MODRM;
    t[0xD4] = IMM8;                           // AAM
    t[0xD5] = IMM8;                           // AAD
    for (int op = 0xD8; op <= 0xDF; ++op) t[op] = SPECIAL;  // x87
    for (int op = 0xE0; op <= 0xE7; ++op) t[op] = IMM8;   // loop/jecxz, in/out ib
    t[0xE8] = IMMZ;                           // call rel
    t[0xE9] = IMMZ;                           // jmp rel
    t[0xEA] = SPECIAL;                        // jmp far ptr16:32
    t[0xEB] = IMM8;                           // jmp rel8
    t[0xF6] = SPECIAL;                        // group 3: test has an immediate
    t[0xF7] = SPECIAL;
    t[0xFE] = SPECIAL;                        // group 4: inc/dec only
    t[0xFF] = SPECIAL;                        // group 5
    return t;
}

constexpr std::array<uint8_t, 256> makeTwoByteMap()
{
    std::array<uint8_t, 256> t{};
    for (int op = 0; op < 256; ++op) t[op] = MODRM;  // most of the map
    t[0x04] = BAD;
    for (int op : {0x05, 0x06, 0x07, 0x08, 0x09, 0x0B, 0x0E}) t[op] = 0;  // syscall..ud2, femms
    t[0x0A] = BAD;
    t[0x0C] = BAD;
    t[0x0F] = MODRM | IMM8;                   // 3DNow!: the immediate is the operation
    for (int op = 0x20; op <= 0x23; ++op) t[op] = SPECIAL;  // mov CR/DR
    for (int op = 0x24; op <= 0x27; ++op) t[op] = BAD;
    for (int op = 0x30; op <= 0x37; ++op) t[op] = 0;  // wrmsr..getsec
    t[0x36] = BAD;
    t[0x38] = SPECIAL;                        // three-byte map 0F 38
    t[0x39] = BAD;
    t[0x3A] = SPECIAL;                        // three-byte map 0F 3A
    for (int op = 0x3B; op <= 0x3F; ++op) t[op] = BAD;
    for (int op = 0x70; op <= 0x73; ++op) t[op] = MODRM | IMM8;  // pshuf, shift groups
    t[0x77] = 0;                              // emms
    t[0x78] = SPECIAL;                        // vmread, or EXTRQ/INSERTQ ib,ib
    t[0x7A] = BAD;
    t[0x7B] = BAD;
    for (int op = 0x80; op <= 0x8F; ++op) t[op] = IMMZ;  // Jcc rel
    for (int op : {0xA0, 0xA1, 0xA2, 0xA8, 0xA9, 0xAA}) t[op] = 0;
    t[0xA4] = MODRM | IMM8;                   // shld ib
    t[0xA6] = BAD;
    t[0xA7] = BAD;
    t[0xAC] = MODRM | IMM8;                   // shrd ib
    t[0xB2] = SPECIAL;                        // lss/lfs/lgs: memory only
    t[0xB4] = SPECIAL;
    t[0xB5] = SPECIAL;
    t[0xBA] = MODRM | IMM8;                   // bt group ib
    t[0xC2] = MODRM | IMM8;                   // cmpps
    for (int op = 0xC4; op <= 0xC6; ++op) t[op] = MODRM | IMM8;  // pinsrw, pextrw, shufps
    for (int op = 0xC8; op <= 0xCF; ++op) t[op] = 0;  // bswap
    return t;
}

constexpr std::array<uint8_t, 256> ONE_BYTE = makeOneByteMap();
constexpr std::array<uint8_t, 256> TWO_BYTE = makeTwoByteMap();

// Reads forward through the instruction without passing its limit.
struct Cursor {
    const uint8_t* code;
    size_t limit;
    size_t pos = 0;

    bool has(size_t n) const { return pos + n <= limit; }
    bool skip(size_t n)
    {
        if (!has(n)) return false;
        pos += n;
        return true;
    }
    bool next(uint8_t& b)
    {
        if (!has(1)) return false;
        b = code[pos++];
        return true;
    }
    bool peek(uint8_t& b) const
    {
        if (!has(1)) return false;
        b = code[pos];
        return true;
    }
};

struct State {
    bool operand16 = false;  // 66 seen
    bool address16 = false;  // 67 seen
    bool repne = false;      // F2 seen
    bool rep = false;        // F3 seen
    bool lock = false;       // F0 seen
    bool twoByte = false;    // opcode from the 0F map
    uint8_t opcode = 0;
    uint8_t modrm = 0;       // valid when hasModrm
    bool hasModrm = false;
};

uint8_t modOf(uint8_t modrm) { return modrm >> 6; }
uint8_t regOf(uint8_t modrm) { return (modrm >> 3) & 7; }

// ModRM, then SIB and displacement as the addressing size has them.
bool readModrm(Cursor& c, State& s, uint8_t& modrm)
{
    if (!c.next(modrm)) return false;
    s.modrm = modrm;
    s.hasModrm = true;
    const uint8_t mod = modOf(modrm);
    const uint8_t rm = modrm & 7;
    if (mod == 3) return true;
    if (s.address16) {
        if (mod == 0) return c.skip(rm == 6 ? 2 : 0);
        return c.skip(mod == 1 ? 1 : 2);
    }
    if (rm == 4) {
        uint8_t sib;
        if (!c.next(sib)) return false;
        if (mod == 0 && (sib & 7) == 5) return c.skip(4);
    } else if (mod == 0 && rm == 5) {
        return c.skip(4);
    }
    return c.skip(mod == 1 ? 1 : mod == 2 ? 4 : 0);
}

bool readImmediate(Cursor& c, const State& s, uint8_t shape)
{
    if (shape & IMM8) return c.skip(1);
    if (shape & IMM16) return c.skip(2);
    if (shape & IMMZ) return c.skip(s.operand16 ? 2 : 4);
    return true;
}

int32_t readRelative(const Cursor& c, size_t size)
{
    const uint8_t* p = c.code + c.pos - size;
    if (size == 1) return static_cast<int8_t>(p[0]);
    if (size == 2) return static_cast<int16_t>(p[0] | p[1] << 8);
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return static_cast<int32_t>(v);
}

// A branch relative to the instruction's end whose displacement was just read.
void noteRelative(const Cursor& c, const State& s, Branch kind, size_t size, Instruction& out)
{
    out.relative = readRelative(c, size);
    // A 66 prefix truncates EIP to 16 bits after the jump: a copy elsewhere
    // cannot keep that meaning.
    out.branch = s.operand16 ? Branch::Unrelocatable : kind;
}

// Which opcodes of the VEX/EVEX maps carry an immediate byte: every one of
// map 3, and the shuffle/compare/insert forms of map 1.
bool vexHasImmediate(uint8_t map, uint8_t op)
{
    if (map == 3) return true;
    if (map != 1) return false;
    return (op >= 0x70 && op <= 0x73) || op == 0xC2 || (op >= 0xC4 && op <= 0xC6);
}

// VEX (C4/C5): the prefix bytes carry the map; opcode, ModRM and, for some
// opcodes, an immediate follow. Legacy 66/F2/F3/F0 before them make the
// processor refuse the instruction. Which opcodes of a map are defined is
// not checked: only the shape.
bool readVex(Cursor& c, State& s, uint8_t escape, bool lockOrRep)
{
    if (lockOrRep || s.operand16) return false;
    uint8_t map = 1;
    if (escape == 0xC5) {
        if (!c.skip(1)) return false;
    } else if (escape == 0xC4) {
        uint8_t p0;
        if (!c.next(p0) || !c.skip(1)) return false;
        map = p0 & 0x1F;
        if (map < 1 || map > 3) return false;
    } else {
        // EVEX (AVX-512) is not decoded: no head worth hooking starts with
        // it, and refusing keeps us from guessing at its many forms.
        return false;
    }
    uint8_t op, modrm;
    if (!c.next(op)) return false;
    // vzeroupper / vzeroall alone have no ModRM.
    if (!(map == 1 && op == 0x77)) {
        if (!readModrm(c, s, modrm)) return false;
    }
    return vexHasImmediate(map, op) ? c.skip(1) : true;
}

// The x87 escapes: every memory form but four is defined. Of the register
// forms, those the manuals document plus the undocumented aliases the
// processors execute (FSTP1 D9 D8+i, FCOM2/FCOMP3 DC D0+i, FXCH4 DD C8+i,
// FCOMP5 DE D0+i, FFREEP DF C0+i, FXCH7 DF C8+i, FSTP8/9 DF D0+i).
bool x87Defined(uint8_t op, uint8_t modrm)
{
    const uint8_t reg = regOf(modrm);
    if (modOf(modrm) != 3) {
        return !((op == 0xD9 && reg == 1) || (op == 0xDB && (reg == 4 || reg == 6)) ||
                 (op == 0xDD && reg == 5));
    }
    const uint8_t low = modrm & 0x3F;  // C0..FF as 00..3F
    switch (op) {
    case 0xD8: case 0xDC: return true;
    case 0xD9:
        return low <= 0x10 || (low >= 0x18 && low <= 0x21) || low == 0x24 || low == 0x25 ||
               (low >= 0x28 && low <= 0x2E) || low >= 0x30;
    case 0xDA: return low <= 0x1F || low == 0x29;
    case 0xDB: return low <= 0x24 || (low >= 0x28 && low <= 0x37);
    case 0xDD: return low <= 0x2F;
    case 0xDE: return low <= 0x17 || low == 0x19 || low >= 0x20;
    case 0xDF: return low <= 0x20 || (low >= 0x28 && low <= 0x37);
    }
    return false;
}

// LOCK is allowed only on read-modify-write instructions with a memory
// destination; anywhere else the processor raises #UD.
bool lockable(const State& s)
{
    if (!s.hasModrm || modOf(s.modrm) == 3) return false;
    const uint8_t op = s.opcode;
    const uint8_t reg = regOf(s.modrm);
    if (s.twoByte) {
        switch (op) {
        case 0xAB: case 0xB3: case 0xBB:      // bts, btr, btc
        case 0xB0: case 0xB1:                 // cmpxchg
        case 0xC0: case 0xC1:                 // xadd
            return true;
        case 0xBA: return reg >= 5;           // bts/btr/btc ib
        case 0xC7: return reg == 1;           // cmpxchg8b
        }
        return false;
    }
    if (op < 0x40) return (op & 7) <= 1 && (op >> 3) != 7;  // ALU Ev,Gv but not cmp
    switch (op) {
    case 0x80: case 0x81: case 0x82: case 0x83: return reg != 7;
    case 0x86: case 0x87: return true;        // xchg
    case 0xF6: case 0xF7: return reg == 2 || reg == 3;  // not, neg
    case 0xFE: case 0xFF: return reg <= 1;    // inc, dec
    }
    return false;
}

bool decodeTwoByte(Cursor& c, State& s, Instruction& out)
{
    uint8_t op;
    if (!c.next(op)) return false;
    s.twoByte = true;
    s.opcode = op;
    const uint8_t shape = TWO_BYTE[op];
    if (shape & BAD) return false;
    uint8_t modrm = 0;
    if (shape & SPECIAL) {
        switch (op) {
        case 0x38:  // 0F 38 xx /r
            return c.skip(1) && readModrm(c, s, modrm);
        case 0x3A:  // 0F 3A xx /r ib
            return c.skip(1) && readModrm(c, s, modrm) && c.skip(1);
        case 0x78:
            // With 66 or F2 and register operands: AMD's EXTRQ/INSERTQ,
            // which carry two immediate bytes. Otherwise VMREAD.
            if (!readModrm(c, s, modrm)) return false;
            if ((s.operand16 || s.repne) && modOf(modrm) == 3) return c.skip(2);
            return true;
        case 0xB2: case 0xB4: case 0xB5:
            return readModrm(c, s, modrm) && modOf(modrm) != 3;
        case 0x20: case 0x21: case 0x22: case 0x23:
            // mov to/from CR/DR: the ModRM always names registers, whatever
            // its mod bits say; no SIB or displacement follows.
            return c.next(modrm);
        }
        return false;
    }
    if ((shape & MODRM) && !readModrm(c, s, modrm)) return false;
    if (!readImmediate(c, s, shape)) return false;
    if (op >= 0x80 && op <= 0x8F) noteRelative(c, s, Branch::JccRel32, s.operand16 ? 2 : 4, out);
    return true;
}

bool decodeOneByte(Cursor& c, State& s, uint8_t op, bool lockOrRep, Instruction& out)
{
    const uint8_t shape = ONE_BYTE[op];
    uint8_t modrm = 0;
    if (!(shape & SPECIAL)) {
        if ((shape & MODRM) && !readModrm(c, s, modrm)) return false;
        if (!readImmediate(c, s, shape)) return false;
        if (op >= 0x70 && op <= 0x7F) noteRelative(c, s, Branch::JccRel8, 1, out);
        else if (op >= 0xE0 && op <= 0xE3) noteRelative(c, s, Branch::LoopRel8, 1, out);
        else if (op == 0xEB) noteRelative(c, s, Branch::JmpRel8, 1, out);
        else if (op == 0xE8) noteRelative(c, s, Branch::CallRel32, s.operand16 ? 2 : 4, out);
        else if (op == 0xE9) noteRelative(c, s, Branch::JmpRel32, s.operand16 ? 2 : 4, out);
        out.endsFlow = op == 0xC2 || op == 0xC3 || op == 0xCA || op == 0xCB || op == 0xCF ||
                       op == 0xE9 || op == 0xEB;
        return true;
    }
    uint8_t next = 0;
    switch (op) {
    case 0x62: case 0xC4: case 0xC5:
        // In 32-bit mode a second byte with mod 11 turns BOUND/LES/LDS,
        // which need a memory operand, into the EVEX/VEX escapes.
        if (!c.peek(next)) return false;
        if (modOf(next) == 3) return readVex(c, s, op, lockOrRep);
        return readModrm(c, s, modrm);
    case 0x8D:
        return readModrm(c, s, modrm) && modOf(modrm) != 3;
    case 0x8C:
        return readModrm(c, s, modrm) && regOf(modrm) <= 5;
    case 0x8E:
        return readModrm(c, s, modrm) && regOf(modrm) <= 5 && regOf(modrm) != 1;
    case 0x8F:
        return readModrm(c, s, modrm) && regOf(modrm) == 0;
    case 0x9A:
        return c.skip(s.operand16 ? 4 : 6);
    case 0xEA:
        out.endsFlow = true;
        return c.skip(s.operand16 ? 4 : 6);
    case 0xA0: case 0xA1: case 0xA2: case 0xA3:
        return c.skip(s.address16 ? 2 : 4);
    case 0xC6: case 0xC7:
        if (!readModrm(c, s, modrm)) return false;
        if (regOf(modrm) == 0) return readImmediate(c, s, op == 0xC6 ? IMM8 : IMMZ);
        if (modrm != 0xF8) return false;
        if (op == 0xC6) return c.skip(1);  // XABORT ib
        // XBEGIN rel: a branch to the abort handler, never moved.
        if (!c.skip(s.operand16 ? 2 : 4)) return false;
        out.branch = Branch::Unrelocatable;
        return true;
    case 0xC8:
        return c.skip(3);
    case 0xD8: case 0xD9: case 0xDA: case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF:
        return readModrm(c, s, modrm) && x87Defined(op, modrm);
    case 0xF6: case 0xF7:
        if (!readModrm(c, s, modrm)) return false;
        // /0 TEST and its undocumented twin /1 have an immediate.
        if (regOf(modrm) <= 1) return readImmediate(c, s, op == 0xF6 ? IMM8 : IMMZ);
        return true;
    case 0xFE:
        return readModrm(c, s, modrm) && regOf(modrm) <= 1;
    case 0xFF:
        if (!readModrm(c, s, modrm)) return false;
        switch (regOf(modrm)) {
        case 3: return modOf(modrm) != 3;                 // call far m16:32
        case 4: out.endsFlow = true; return true;         // jmp near indirect
        case 5: out.endsFlow = true; return modOf(modrm) != 3;  // jmp far m16:32
        case 7: return false;
        default: return true;
        }
    }
    return false;
}

}  // namespace

bool decode(const uint8_t* code, size_t available, Instruction& out)
{
    out = Instruction{};
    if (code == nullptr) return false;
    Cursor c{code, available < MAX_LENGTH ? available : MAX_LENGTH};
    State s;
    bool lockOrRep = false;
    uint8_t op;
    for (;;) {
        if (!c.next(op)) return false;
        switch (op) {
        case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65:
            continue;
        case 0x66: s.operand16 = true; continue;
        case 0x67: s.address16 = true; continue;
        case 0xF0: s.lock = true; lockOrRep = true; continue;
        case 0xF2: s.repne = true; lockOrRep = true; continue;
        case 0xF3: s.rep = true; lockOrRep = true; continue;
        }
        break;
    }
    out.prefixes = static_cast<uint8_t>(c.pos - 1);
    if (op != 0x0F) s.opcode = op;
    bool ok = op == 0x0F ? decodeTwoByte(c, s, out) : decodeOneByte(c, s, op, lockOrRep, out);
    if (ok && s.lock && !lockable(s)) ok = false;
    if (!ok) {
        out = Instruction{};
        return false;
    }
    out.length = static_cast<uint8_t>(c.pos);
    return true;
}

}  // namespace x86
