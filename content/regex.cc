/*
 * Compiles a pattern into a small bytecode program and runs it as a backtracking matcher over byte
 * text. Parser builds a tree of Node indices, Emitter turns it into Inst instructions in a
 * RegexProgram, and Finish appends kMatch, records the byte each single-byte repeat's continuation
 * needs, and computes the bytes a match may begin with. Matcher executes the program from one
 * start position with an explicit stack of Entry records, charging every step to a shared budget.
 * SearchRegex scans start positions forward through StartScanner, and SearchLastRegex scans them
 * backward. Case-insensitive mode lowercases the pattern once and folds each text byte through a
 * table.
 */
#include "content/regex.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "platform/text.h"

namespace vlm {
namespace {

using ByteSet = std::bitset<256>;

// Builds a byte map that is the identity, or that also sends ASCII 'A'..'Z' to 'a'..'z' when lower
// is set; for example 65 ('A') becomes 97 and 200 stays 200.
constexpr std::array<unsigned char, 256> MakeFold(bool lower) {
  std::array<unsigned char, 256> table{};
  for (int b = 0; b < 256; ++b) {
    table[b] = static_cast<unsigned char>(lower && b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
  }
  return table;
}
// Matcher compares the fold pointer with kSameCase.data() to tell case-sensitive mode and take the
// memcmp and memchr shortcuts.
constexpr std::array<unsigned char, 256> kSameCase = MakeFold(false);
constexpr std::array<unsigned char, 256> kLowerCase = MakeFold(true);

// Marks an empty capture slot; SearchRegex rejects texts of this size or more, so a real position
// never equals it.
constexpr uint32_t kUnset = 0xFFFFFFFFu;
// One past the largest byte value, so it can mean that a repeat's continuation needs no particular
// first byte.
constexpr uint16_t kNoNext = 256;

// Consuming ops compare the folded text byte with pattern bytes that were already lowered at
// compile time; pc values are indices into RegexProgram::code.
enum class Op : uint8_t {
  kChar,    // x = byte
  kString,  // x = offset in literals, y = length
  kAny,
  kClass,       // x = class index
  kSplit,       // try x, keep y for backtracking
  kJmp,         // x
  kSave,        // slots[x] = position
  kGroupEnd,    // group x ends here; its start is in its internal slot
  kBackRef,     // x = group
  kEnd,         // "$": end of text
  kNotBegin,    // negation: if the atom up to kNotMatched fails, go on at x
  kNotMatched,  // the negated atom matched: the negation fails
  kRepeat,      // a single-byte atom repeated: atom, x = operand, min, greedy
  kMatch,
};

// Emitter builds instructions with positional brace initializers, so the field order op, atom,
// greedy, min, next, x, y must stay as it is.
struct Inst {
  Op op;
  Op atom = Op::kChar;  // kRepeat only: kChar, kAny or kClass
  bool greedy = true;
  // 0 for '*' and 1 for '+'; '?' is never emitted as kRepeat.
  uint8_t min = 0;
  uint16_t next = kNoNext;  // kRepeat: the byte the continuation needs first
  uint32_t x = 0;
  uint32_t y = 0;
};

// The parse tree, kept only while compiling.
enum class Kind : uint8_t {
  kConcat,
  kAlt,
  kRepeat,
  kGroup,
  kChar,
  kAny,
  kClass,
  kBackRef,
  kNot,
  kEnd
};

// kids hold indices into the Parser's node vector, not pointers, because Add may reallocate it; a
// child is always added before its parent.
struct Node {
  explicit Node(Kind k) : kind(k) {}
  Kind kind;
  std::vector<int> kids;
  int value = 0;   // byte, class index, group index (-1: not captured), group of \N
  char quant = 0;  // '*', '+', '?'
  bool greedy = true;
  // True when the node can match the empty string; QuantifiedAtom uses it to reject '*' or '+'
  // over such an atom and Escape uses it for back-references.
  bool nullable = false;
};

// The text an abbreviation stands for; CR, LF and tab are the bytes themselves.
const char* Abbreviation(char letter) {
  // Expand parses the returned text as pattern source and wraps it in an uncaptured group, so a
  // quantifier after the escape applies to the whole expansion.
  switch (letter) {
    case 'a': return "([a-zA-Z0-9])";
    case 'b': return "([ \t])";
    case 'c': return "([a-zA-Z])";
    case 'd': return "([0-9])";
    case 'h': return "([0-9a-fA-F])";
    case 'n': return "(\r|(\r?\n))";
    case 'q': return "(\"[^\"]*\")|('[^']*')";
    case 'w': return "([a-zA-Z]+)";
    case 'z': return "([0-9]+)";
    default: return nullptr;
  }
}

// Any of the three closers ends an expression, whichever bracket opened it; Group then checks that
// the expected one is present.
bool IsCloser(char c) { return c == ')' || c == ']' || c == '}'; }

}  // namespace

// The compiled form shared by every search with the same Regex; code starts at pc 0 and ends with
// one kMatch, classes are indexed by kClass x, and literals holds the byte runs that kString
// points into.
struct RegexProgram {
  std::vector<Inst> code;
  std::vector<ByteSet> classes;
  std::string literals;
  // Number of capturing groups; Matcher allocates 3 slots per group: begin at 2g, end at 2g+1 and
  // the temporary start at 2*groups+g.
  size_t groups = 0;
  const unsigned char* fold = kSameCase.data();
  bool anchored = false;
  bool filtered = false;  // a match must start with a byte of `first`
  ByteSet first;
  std::vector<unsigned char> starters;  // `first` listed, when it is small
};

namespace {

// Recursive descent over the grammar; recursion is bounded by the nesting cap.
class Parser {
 public:
  // whole_size_ keeps the user pattern's length so '$' can tell that it is the last byte even
  // after text_ has been swapped for an expansion.
  Parser(std::string_view pattern, RegexProgram* prog)
      : text_(pattern), whole_size_(pattern.size()), prog_(prog) {}

  // Only a '^' at index 0 anchors; elsewhere it reaches Atom's default case and becomes a literal
  // byte. An empty pattern yields an empty kConcat, which emits nothing and so matches the empty
  // string.
  RegexError Parse(int* root) {
    if (!text_.empty() && text_[0] == '^') {
      prog_->anchored = true;
      pos_ = 1;
    }
    // A closer that closes nothing ends the expression; the rest is ignored.
    return Expr(root);
  }
  const std::vector<Node>& nodes() const { return nodes_; }
  // One entry per '{', in order of the opening brace, so the first group opened is \0.
  size_t GroupCount() const { return group_nullable_.size(); }

 private:
  int Add(Node node) {
    nodes_.push_back(std::move(node));
    return static_cast<int>(nodes_.size() - 1);
  }
  bool Nullable(int id) const { return nodes_[id].nullable; }
  bool AtEnd() const { return pos_ >= text_.size(); }

  // Collects terms until the end of text or a closer; one term is returned as it is, and zero or
  // several become a kConcat. The empty sequence counts as nullable because all_of over no kids is
  // true, so "()" can match empty.
  RegexError Expr(int* out) {
    std::vector<int> kids;
    while (!AtEnd() && !IsCloser(text_[pos_])) {
      int term = 0;
      if (RegexError e = Term(&term); e != RegexError::kNone) return e;
      kids.push_back(term);
    }
    if (kids.size() == 1) {
      *out = kids[0];
      return RegexError::kNone;
    }
    Node node{Kind::kConcat};
    node.nullable = std::all_of(kids.begin(), kids.end(), [this](int k) { return Nullable(k); });
    node.kids = std::move(kids);
    *out = Add(std::move(node));
    return RegexError::kNone;
  }

  // Alternation chooses between single quantified atoms.
  RegexError Term(int* out) {
    // Since each alternative is a single quantified atom, "ab|cd" parses as a, then (b|c), then d,
    // not as "ab" or "cd".
    int first = 0;
    if (RegexError e = QuantifiedAtom(&first); e != RegexError::kNone) return e;
    if (AtEnd() || text_[pos_] != '|') {
      *out = first;
      return RegexError::kNone;
    }
    Node node{Kind::kAlt};
    node.kids.push_back(first);
    while (!AtEnd() && text_[pos_] == '|') {
      ++pos_;
      // A '|' followed by a closer or the end, as in "a|)", has nothing to choose and is reported
      // as kNoExpression.
      if (AtEnd() || IsCloser(text_[pos_])) return RegexError::kNoExpression;
      int next = 0;
      if (RegexError e = QuantifiedAtom(&next); e != RegexError::kNone) return e;
      node.kids.push_back(next);
    }
    node.nullable =
        std::any_of(node.kids.begin(), node.kids.end(), [this](int k) { return Nullable(k); });
    *out = Add(std::move(node));
    return RegexError::kNone;
  }

  // Reads one quantifier and an optional '?' making it lazy; a second quantifier as in "a**" is
  // not consumed here and later becomes a literal '*' through Atom's default case.
  RegexError QuantifiedAtom(int* out) {
    int atom = 0;
    if (RegexError e = Atom(&atom); e != RegexError::kNone) return e;
    if (AtEnd() || (text_[pos_] != '*' && text_[pos_] != '+' && text_[pos_] != '?')) {
      *out = atom;
      return RegexError::kNone;
    }
    Node node{Kind::kRepeat};
    node.quant = text_[pos_++];
    if (!AtEnd() && text_[pos_] == '?') {
      node.greedy = false;
      ++pos_;
    }
    // Rejects '*' or '+' over an atom that can match empty, for example "(a?)*"; '?' over such an
    // atom is allowed.
    if (node.quant != '?' && Nullable(atom)) return RegexError::kEmptyRepeat;
    // '*' and '?' can always match nothing; '+' only when its atom can.
    node.nullable = node.quant != '+' || Nullable(atom);
    node.kids.push_back(atom);
    *out = Add(std::move(node));
    return RegexError::kNone;
  }

  // '(' opens a non-capturing group and '{' a capturing one; '!' negates exactly the next atom,
  // and a quantifier after the negated atom applies to the whole negation.
  RegexError Atom(int* out) {
    const char c = text_[pos_];
    switch (c) {
      case '(':
      case '{': return Group(c == '{', out);
      case '[': return Class(out);
      case '\\': return Escape(out);
      case '!': {
        ++pos_;
        if (AtEnd() || IsCloser(text_[pos_])) return RegexError::kNoExpression;
        // Each '!' adds one nesting level, so a long "!!!..." chain is bounded by kRegexMaxNesting
        // and reported as kOutOfMemory.
        if (++depth_ > kRegexMaxNesting) return RegexError::kOutOfMemory;
        int inner = 0;
        if (RegexError e = Atom(&inner); e != RegexError::kNone) return e;
        --depth_;
        Node node{Kind::kNot};
        node.kids.push_back(inner);
        // The negation consumes no text: on success the matcher resumes at the position where it
        // began.
        node.nullable = true;
        *out = Add(std::move(node));
        return RegexError::kNone;
      }
      case '.':
        ++pos_;
        *out = Add(Node{Kind::kAny});
        return RegexError::kNone;
      case '$':
        ++pos_;
        // '$' is the end anchor only as the very last byte of the user's pattern and never inside
        // an expansion; "a$b" matches a literal '$'.
        if (!in_expansion_ && pos_ == whole_size_) {
          Node node{Kind::kEnd};
          node.nullable = true;
          *out = Add(std::move(node));
          return RegexError::kNone;
        }
        *out = Literal('$');
        return RegexError::kNone;
      default:  // includes "*", "+", "?", "|" and "^" where no operator fits
        ++pos_;
        *out = Literal(c);
        return RegexError::kNone;
    }
  }

  int Literal(char c) {
    Node node{Kind::kChar};
    // Stored as 0..255 so it compares directly with a folded text byte.
    node.value = static_cast<unsigned char>(c);
    return Add(std::move(node));
  }

  // The capture index is taken at the opening brace, so in "{a{b}}" the outer group is 0 and the
  // inner one 1.
  RegexError Group(bool capture, int* out) {
    if (++depth_ > kRegexMaxNesting) return RegexError::kOutOfMemory;
    ++pos_;
    int index = -1;
    if (capture) {
      index = static_cast<int>(group_nullable_.size());
      // While the group is open its entry is -1, so a back-reference inside its own group is
      // treated as nullable, since -1 != 0.
      group_nullable_.push_back(-1);  // open: a reference to it may be empty
    }
    int inner = 0;
    if (RegexError e = Expr(&inner); e != RegexError::kNone) return e;
    const char close = capture ? '}' : ')';
    if (AtEnd() || text_[pos_] != close) {
      return capture ? RegexError::kBraceExpected : RegexError::kParenExpected;
    }
    ++pos_;
    --depth_;
    Node node{Kind::kGroup};
    node.value = index;
    node.nullable = Nullable(inner);
    node.kids.push_back(inner);
    if (capture) group_nullable_[index] = node.nullable ? 1 : 0;
    *out = Add(std::move(node));
    return RegexError::kNone;
  }

  // A run of digits after '\' is read whole, so "\12" means group 12, not group 1 then '2'; the
  // value is clamped at 2^30 so it cannot overflow. Outside a class, a letter without an
  // abbreviation stands for itself, so "\t" here is the byte 't'.
  RegexError Escape(int* out) {
    ++pos_;
    if (AtEnd()) return RegexError::kUnexpected;  // a lone "\" at the end
    const char c = text_[pos_];
    if (c >= '0' && c <= '9') {
      size_t number = 0;
      while (!AtEnd() && text_[pos_] >= '0' && text_[pos_] <= '9') {
        number = std::min<size_t>(number * 10 + (text_[pos_] - '0'), 1u << 30);
        ++pos_;
      }
      // Only groups whose opening brace came earlier in the pattern can be referenced; "\0{a}" is
      // kNoSuchGroup.
      if (number >= group_nullable_.size()) return RegexError::kNoSuchGroup;
      Node node{Kind::kBackRef};
      node.value = static_cast<int>(number);
      node.nullable = group_nullable_[number] != 0;
      *out = Add(std::move(node));
      return RegexError::kNone;
    }
    ++pos_;
    if (const char* expansion = Abbreviation(c)) return Expand(expansion, out);
    *out = Literal(c);
    return RegexError::kNone;
  }

  // The expansion is parsed as a whole and then acts as one atom, so a
  // quantifier after "\q" repeats both of its alternatives.
  RegexError Expand(std::string_view expansion, int* out) {
    if (++depth_ > kRegexMaxNesting) return RegexError::kOutOfMemory;
    const std::string_view saved_text = text_;
    const size_t saved_pos = pos_;
    const bool saved_in = in_expansion_;
    text_ = expansion;
    pos_ = 0;
    in_expansion_ = true;
    int inner = 0;
    const RegexError e = Expr(&inner);
    const bool complete = pos_ == text_.size();
    text_ = saved_text;
    pos_ = saved_pos;
    in_expansion_ = saved_in;
    --depth_;
    if (e != RegexError::kNone) return e;
    // A closer inside the expansion stops Expr early; the unread remainder is reported as
    // kUnexpected.
    if (!complete) return RegexError::kUnexpected;
    Node node{Kind::kGroup};
    node.value = -1;
    node.nullable = Nullable(inner);
    node.kids.push_back(inner);
    *out = Add(std::move(node));
    return RegexError::kNone;
  }

  // Fills a 256-bit set and flips it for "[^...]". "[]" and "[^]" are kEmptyClass; inside a class
  // "\t" is tab and any other escaped byte is itself, so "\]" adds ']'. A '-' just before ']' is
  // literal, so "[a-]" holds 'a' and '-'; "[0-9]" sets bytes 48..57.
  RegexError Class(int* out) {
    ++pos_;
    bool negated = false;
    if (!AtEnd() && text_[pos_] == '^') {
      negated = true;
      ++pos_;
    }
    if (AtEnd()) return RegexError::kBracketExpected;
    if (text_[pos_] == ']') return RegexError::kEmptyClass;
    ByteSet set;
    for (;;) {
      if (AtEnd()) return RegexError::kBracketExpected;
      const char c = text_[pos_];
      if (c == ']') {
        ++pos_;
        break;
      }
      unsigned char low = static_cast<unsigned char>(c);
      if (c == '\\') {
        if (pos_ + 1 >= text_.size()) return RegexError::kBracketExpected;
        const char e = text_[pos_ + 1];
        low = static_cast<unsigned char>(e == 't' ? '\t' : e);
        pos_ += 2;
      } else {
        ++pos_;
      }
      if (pos_ + 1 < text_.size() && text_[pos_] == '-' && text_[pos_ + 1] != ']') {
        // The end of a range is the next byte as written, escapes included.
        const unsigned char high = static_cast<unsigned char>(text_[pos_ + 1]);
        pos_ += 2;
        // A reversed range such as "[z-a]" is an error rather than an empty set.
        if (high < low) return RegexError::kInvalidRange;
        for (int b = low; b <= high; ++b) set.set(b);
      } else {
        set.set(low);
      }
    }
    if (negated) set.flip();
    prog_->classes.push_back(set);
    Node node{Kind::kClass};
    node.value = static_cast<int>(prog_->classes.size() - 1);
    *out = Add(std::move(node));
    return RegexError::kNone;
  }

  // text_ is the user pattern or, while Expand runs, an abbreviation's text.
  std::string_view text_;
  size_t whole_size_;
  size_t pos_ = 0;
  bool in_expansion_ = false;
  // Current nesting of groups, negations and expansions, checked against kRegexMaxNesting.
  size_t depth_ = 0;
  RegexProgram* prog_;
  std::vector<Node> nodes_;
  std::vector<signed char> group_nullable_;  // -1 while the group is open
};

// Walks the parse tree from the root, appending to prog_->code; forward targets are patched once
// Here() reaches them, and TempSlot needs prog_->groups set before Emit is called.
class Emitter {
 public:
  Emitter(const std::vector<Node>& nodes, RegexProgram* prog) : nodes_(nodes), prog_(prog) {}

  void Emit(int id) {
    const Node& node = nodes_[id];
    switch (node.kind) {
      case Kind::kConcat: EmitConcat(node); break;
      case Kind::kAlt: {
        // "a|b|c" becomes 0 split(1,3), 1 char a, 2 jmp 7, 3 split(4,6), 4 char b, 5 jmp 7, 6 char
        // c; each jmp is patched to 7, the first pc after the last alternative.
        std::vector<uint32_t> jumps;
        for (size_t i = 0; i + 1 < node.kids.size(); ++i) {
          const uint32_t split = Add({Op::kSplit});
          code()[split].x = split + 1;
          Emit(node.kids[i]);
          jumps.push_back(Add({Op::kJmp}));
          code()[split].y = Here();
        }
        Emit(node.kids.back());
        for (uint32_t j : jumps) code()[j].x = Here();
        break;
      }
      case Kind::kRepeat: EmitRepeat(node); break;
      case Kind::kGroup:
        if (node.value < 0) {
          Emit(node.kids[0]);
        } else {
          // The opening only writes the temporary slot; kGroupEnd copies it into the begin slot,
          // so the begin and end slots hold only a completed span.
          Add({Op::kSave, Op::kChar, true, 0, kNoNext, TempSlot(node.value)});
          Emit(node.kids[0]);
          Add({Op::kGroupEnd, Op::kChar, true, 0, kNoNext, static_cast<uint32_t>(node.value)});
        }
        break;
      case Kind::kChar:
        Add({Op::kChar, Op::kChar, true, 0, kNoNext, static_cast<uint32_t>(node.value)});
        break;
      case Kind::kAny: Add({Op::kAny}); break;
      case Kind::kClass:
        Add({Op::kClass, Op::kChar, true, 0, kNoNext, static_cast<uint32_t>(node.value)});
        break;
      case Kind::kBackRef:
        Add({Op::kBackRef, Op::kChar, true, 0, kNoNext, static_cast<uint32_t>(node.value)});
        break;
      case Kind::kEnd: Add({Op::kEnd}); break;
      case Kind::kNot: {
        // kNotBegin's target is patched to just after kNotMatched; the matcher resumes there when
        // the negated atom fails.
        const uint32_t begin = Add({Op::kNotBegin});
        Emit(node.kids[0]);
        Add({Op::kNotMatched});
        code()[begin].x = Here();
        break;
      }
    }
  }

 private:
  std::vector<Inst>& code() { return prog_->code; }
  uint32_t Here() const { return static_cast<uint32_t>(prog_->code.size()); }
  uint32_t Add(Inst inst) {
    prog_->code.push_back(inst);
    return Here() - 1;
  }
  // Temporary start slots follow the 2*groups begin/end slots; with 2 groups, group 1 uses slot 5.
  uint32_t TempSlot(int group) const { return static_cast<uint32_t>(2 * groups() + group); }
  size_t groups() const { return prog_->groups; }

  // Two or more adjacent literal kids become one kString over a copy in literals; in "ab*cd" the
  // lone 'a' stays kChar, b* is emitted, and "cd" becomes kString with length 2.
  void EmitConcat(const Node& node) {
    for (size_t i = 0; i < node.kids.size();) {
      size_t j = i;
      while (j < node.kids.size() && nodes_[node.kids[j]].kind == Kind::kChar) ++j;
      if (j - i >= 2) {  // a run of literal bytes is compared in one go
        const uint32_t offset = static_cast<uint32_t>(prog_->literals.size());
        for (size_t k = i; k < j; ++k)
          prog_->literals += static_cast<char>(nodes_[node.kids[k]].value);
        Add({Op::kString, Op::kChar, true, 0, kNoNext, offset, static_cast<uint32_t>(j - i)});
        i = j;
      } else {
        Emit(node.kids[i]);
        ++i;
      }
    }
  }

  // A single-byte atom, seen through plain parentheses, repeats in one
  // instruction with one backtracking entry instead of one per byte.
  const Node* SingleByte(int id) const {
    const Node* node = &nodes_[id];
    while (node->kind == Kind::kGroup && node->value < 0) node = &nodes_[node->kids[0]];
    if (node->kind == Kind::kChar || node->kind == Kind::kAny || node->kind == Kind::kClass)
      return node;
    return nullptr;
  }

  // '*' and '+' over a single-byte atom become one kRepeat; otherwise '*' is split(body, after) +
  // body + jmp split, '+' is body + split(body, after), and '?' is split(body, after) + body. For
  // "(ab)*" this gives 0 split(1,3), 1 string "ab", 2 jmp 0.
  void EmitRepeat(const Node& node) {
    const int kid = node.kids[0];
    if (node.quant != '?') {
      if (const Node* atom = SingleByte(kid)) {
        Inst inst{Op::kRepeat};
        inst.atom = atom->kind == Kind::kChar  ? Op::kChar
                    : atom->kind == Kind::kAny ? Op::kAny
                                               : Op::kClass;
        inst.x = static_cast<uint32_t>(atom->value);
        inst.min = node.quant == '+' ? 1 : 0;
        inst.greedy = node.greedy;
        Add(inst);
        return;
      }
    }
    switch (node.quant) {
      case '*': {
        const uint32_t split = Add({Op::kSplit});
        Emit(kid);
        Add({Op::kJmp, Op::kChar, true, 0, kNoNext, split});
        SetSplit(split, split + 1, Here(), node.greedy);
        break;
      }
      case '+': {
        const uint32_t body = Here();
        Emit(kid);
        const uint32_t split = Add({Op::kSplit});
        SetSplit(split, body, Here(), node.greedy);
        break;
      }
      default: {  // '?'
        const uint32_t split = Add({Op::kSplit});
        Emit(kid);
        SetSplit(split, split + 1, Here(), node.greedy);
        break;
      }
    }
  }

  // Greedy takes the atom first; non-greedy tries to go on without it first.
  void SetSplit(uint32_t split, uint32_t take, uint32_t skip, bool greedy) {
    // x is the branch tried first; y is pushed for backtracking.
    code()[split].x = greedy ? take : skip;
    code()[split].y = greedy ? skip : take;
  }

  const std::vector<Node>& nodes_;
  RegexProgram* prog_;
};

// Decides whether one text byte fits a kRepeat's atom; FirstBytes also calls it for all 256 byte
// values.
bool AtomMatches(const RegexProgram& p, const Inst& inst, unsigned char byte) {
  switch (inst.atom) {
    case Op::kChar: return p.fold[byte] == inst.x;
    case Op::kAny: return true;
    default: return p.classes[inst.x].test(p.fold[byte]);
  }
}

// Adds every byte that folds to the lowered one; case-insensitive 'a' adds 'A' and 'a',
// case-sensitive 'a' only 'a'.
void AddFolded(const RegexProgram& p, unsigned char lowered, ByteSet* set) {
  for (int b = 0; b < 256; ++b) {
    if (p.fold[b] == lowered) set->set(b);
  }
}

// The bytes a match can begin with, so that the search can skip the rest of
// the text without starting the matcher. False when any position may do.
bool FirstBytes(const RegexProgram& p, ByteSet* first) {
  // Depth-first over pcs reachable without consuming a byte; seen stops loops such as a '*' jmp
  // back to its split, and each consuming instruction adds only the bytes it could take first.
  std::vector<bool> seen(p.code.size());
  std::vector<uint32_t> work{0};
  while (!work.empty()) {
    const uint32_t pc = work.back();
    work.pop_back();
    if (seen[pc]) continue;
    seen[pc] = true;
    const Inst& in = p.code[pc];
    switch (in.op) {
      case Op::kChar: AddFolded(p, static_cast<unsigned char>(in.x), first); break;
      // Only the first literal byte of a run can begin the match.
      case Op::kString: AddFolded(p, static_cast<unsigned char>(p.literals[in.x]), first); break;
      case Op::kClass:
        for (int b = 0; b < 256; ++b) {
          if (p.classes[in.x].test(p.fold[b])) first->set(b);
        }
        break;
      case Op::kRepeat:
        // A '.' repeat accepts any byte, so the set cannot filter anything.
        if (in.atom == Op::kAny) return false;
        for (int b = 0; b < 256; ++b) {
          if (AtomMatches(p, in, static_cast<unsigned char>(b))) first->set(b);
        }
        // A repeat that may match nothing lets its continuation supply the first byte too; "x*y"
        // gives {x, y}.
        if (in.min == 0) work.push_back(pc + 1);
        break;
      case Op::kSplit:
        work.push_back(in.x);
        work.push_back(in.y);
        break;
      case Op::kJmp: work.push_back(in.x); break;
      case Op::kSave:
      case Op::kGroupEnd: work.push_back(pc + 1); break;
      default:  // ".", "$", "!", back-references, the end: no useful set
        // Reaching kMatch this way means the pattern can match empty, which also leaves no usable
        // set.
        return false;
    }
  }
  return true;
}

// Appending kMatch first guarantees every kRepeat has a pc+1 to inspect. A kRepeat followed by
// kChar or kString records that byte in next, so give-back and lazy extension only stop where the
// continuation's first byte is present.
void Finish(RegexProgram* p) {
  p->code.push_back({Op::kMatch});
  for (size_t pc = 0; pc + 1 < p->code.size(); ++pc) {
    Inst& in = p->code[pc];
    if (in.op != Op::kRepeat) continue;
    const Inst& after = p->code[pc + 1];
    if (after.op == Op::kChar) in.next = static_cast<uint16_t>(after.x);
    if (after.op == Op::kString) in.next = static_cast<unsigned char>(p->literals[after.x]);
  }
  ByteSet first;
  // A set holding all 256 bytes would skip nothing, so it is treated as unfiltered.
  p->filtered = FirstBytes(*p, &first) && first.count() < 256;
  if (p->filtered) {
    p->first = first;
    // Sets of up to three bytes are listed for StartScanner to search with memchr.
    if (first.count() <= 3) {
      for (int b = 0; b < 256; ++b) {
        if (first.test(b)) p->starters.push_back(static_cast<unsigned char>(b));
      }
    }
  }
}

// Backtracking entries, 12 bytes each.
enum Frame : uint32_t {
  kChoice = 0,    // resume at pc with position a
  kRestore = 1,   // slot pc had value a
  kGreedy = 2,    // repeat before pc: may give back down to a; now ends at b
  kLazy = 3,      // repeat at pc: ends at a, may take more
  kNegation = 4,  // "!": if the atom fails, resume at pc with position a
};
// kind_pc keeps the Frame kind in the low 3 bits and the pc, or the slot index for kRestore, above
// it.
struct Entry {
  uint32_t kind_pc;
  uint32_t a;
  uint32_t b;
  uint32_t kind() const { return kind_pc & 7u; }
  uint32_t pc() const { return kind_pc >> 3; }
};

// Runs the program from one start position and is reused across positions; Run clears the stack
// and resets the slots each time. Instructions, backtrack pops and bytes scanned by repeats and
// back-references all spend the shared step count, and the stack is capped at kRegexMaxStack
// entries.
class Matcher {
 public:
  Matcher(const RegexProgram& p, std::string_view text, uint64_t* steps)
      : p_(p),
        t_(reinterpret_cast<const unsigned char*>(text.data())),
        n_(static_cast<uint32_t>(text.size())),
        fold_(p.fold),
        steps_(steps),
        slots_(3 * p.groups, kUnset) {
    stack_.reserve(256);
  }

  // Executes until kMatch, which reports the end position, or until backtracking empties the
  // stack. The first path to reach kMatch wins, so alternatives and quantifiers keep priority
  // order rather than finding the longest match.
  RegexResult Run(uint32_t start, uint32_t* end) {
    stack_.clear();
    // A match found before leaves its captures behind.
    std::fill(slots_.begin(), slots_.end(), kUnset);
    pc_ = 0;
    pos_ = start;
    for (;;) {
      if (*steps_ == 0) return RegexResult::kStepLimit;
      --*steps_;
      const Inst& in = p_.code[pc_];
      bool ok = true;
      switch (in.op) {
        case Op::kChar:
          ok = pos_ < n_ && fold_[t_[pos_]] == in.x;
          if (ok) ++pos_, ++pc_;
          break;
        case Op::kString:
          // The length check comes first, so the compare never reads past the text.
          ok = n_ - pos_ >= in.y && Equal(t_ + pos_, p_.literals.data() + in.x, in.y);
          if (ok) pos_ += in.y, ++pc_;
          break;
        case Op::kAny:
          ok = pos_ < n_;
          if (ok) ++pos_, ++pc_;
          break;
        case Op::kClass:
          ok = pos_ < n_ && p_.classes[in.x].test(fold_[t_[pos_]]);
          if (ok) ++pos_, ++pc_;
          break;
        case Op::kSplit:
          // The preferred branch runs now; y and the current position are kept for when it fails.
          if (!Push(kChoice, in.y, pos_)) return RegexResult::kStackLimit;
          pc_ = in.x;
          break;
        case Op::kJmp: pc_ = in.x; break;
        case Op::kSave:
          // The old slot value is pushed so backtracking through this point restores it.
          if (!Push(kRestore, in.x, slots_[in.x])) return RegexResult::kStackLimit;
          slots_[in.x] = pos_;
          ++pc_;
          break;
        case Op::kGroupEnd: {
          const uint32_t b = 2 * in.x, e = b + 1;
          // Both old values are saved before the group's span is overwritten from its temporary
          // start slot.
          if (!Push(kRestore, b, slots_[b]) || !Push(kRestore, e, slots_[e]))
            return RegexResult::kStackLimit;
          slots_[b] = slots_[2 * p_.groups + in.x];
          slots_[e] = pos_;
          ++pc_;
          break;
        }
        case Op::kBackRef: {
          const uint32_t b = slots_[2 * in.x], e = slots_[2 * in.x + 1];
          // An unset group fails. The compared length is charged through Spend, and the limit
          // check after it reports Spend's exhaustion before the result is used.
          ok = b != kUnset && e != kUnset && n_ - pos_ >= e - b && Spend(e - b);
          if (ok) ok = Folded(t_ + b, t_ + pos_, e - b);
          if (ok) pos_ += e - b, ++pc_;
          if (*steps_ == 0) return RegexResult::kStepLimit;
          break;
        }
        case Op::kEnd:
          // Only the very end of the text fits; a line break inside it does not.
          ok = pos_ == n_;
          if (ok) ++pc_;
          break;
        case Op::kNotBegin:
          // If the negated atom fails, Backtrack reaches this entry and resumes at x with the
          // position unchanged.
          if (!Push(kNegation, in.x, pos_)) return RegexResult::kStackLimit;
          ++pc_;
          break;
        case Op::kNotMatched:
          // Drop what the atom left to try, undoing its captures, then fail
          // below the negation.
          for (;;) {
            const Entry top = stack_.back();
            stack_.pop_back();
            if (top.kind() == kRestore) slots_[top.pc()] = top.a;
            if (top.kind() == kNegation) break;
          }
          ok = false;
          break;
        case Op::kRepeat:
          ok = Repeat(in);
          if (*steps_ == 0) return RegexResult::kStepLimit;
          // Repeat returns false both for a mismatch and for a refused push, so a full stack is
          // reported here instead of backtracking.
          if (!ok && stack_.size() >= kRegexMaxStack) return RegexResult::kStackLimit;
          break;
        case Op::kMatch: *end = pos_; return RegexResult::kMatch;
      }
      if (ok) continue;
      const RegexResult r = Backtrack();
      if (r != RegexResult::kMatch) return r;  // kMatch here means "resumed"
    }
  }

  uint32_t slot(size_t i) const { return slots_[i]; }

 private:
  // The caller turns false into kStackLimit.
  bool Push(uint32_t kind, uint32_t pc, uint32_t a, uint32_t b = 0) {
    if (stack_.size() >= kRegexMaxStack) return false;
    stack_.push_back({(pc << 3) | kind, a, b});
    return true;
  }

  // On a shortfall the count is set to zero, so the caller's next check reports kStepLimit.
  bool Spend(uint64_t amount) {
    if (*steps_ < amount) {
      *steps_ = 0;
      return false;
    }
    *steps_ -= amount;
    return true;
  }

  // In case-insensitive mode the literal is already lowered, so only the text side is folded.
  bool Equal(const unsigned char* text, const char* literal, uint32_t length) const {
    if (fold_ == kSameCase.data()) return std::memcmp(text, literal, length) == 0;
    for (uint32_t i = 0; i < length; ++i) {
      if (fold_[text[i]] != static_cast<unsigned char>(literal[i])) return false;
    }
    return true;
  }

  // Both sides are folded, so a back-reference to "a" also matches "A" in case-insensitive mode.
  bool Folded(const unsigned char* a, const unsigned char* b, uint32_t length) const {
    for (uint32_t i = 0; i < length; ++i) {
      if (fold_[a[i]] != fold_[b[i]]) return false;
    }
    return true;
  }

  // With no known next byte any end fits; otherwise the byte at `at` must exist and fold to next.
  bool NextFits(const Inst& in, uint32_t at) const {
    return in.next == kNoNext || (at < n_ && fold_[t_[at]] == in.next);
  }

  // Greedy takes the longest run of matching bytes, charging its length; a '.' run jumps straight
  // to the end of the text without scanning or charging. If the run is longer than min, a kGreedy
  // entry keeps pc+1, the lowest end pos+min and the current end. For "a*" on "aaab" from 0 the
  // run ends at 3 and the entry is (pc+1, 0, 3). Lazy takes only min bytes and pushes kLazy at the
  // repeat's own pc.
  bool Repeat(const Inst& in) {
    if (in.greedy) {
      uint32_t stop = n_;
      if (in.atom != Op::kAny) {
        stop = pos_;
        while (stop < n_ && AtomMatches(p_, in, t_[stop])) ++stop;
        if (!Spend(stop - pos_)) return false;
      }
      if (stop - pos_ < in.min) return false;
      const uint32_t low = pos_ + in.min;
      if (stop > low && !Push(kGreedy, pc_ + 1, low, stop)) return false;
      pos_ = stop;
      ++pc_;
      return true;
    }
    if (in.min == 1) {
      if (pos_ >= n_ || !AtomMatches(p_, in, t_[pos_])) return false;
      ++pos_;
    }
    if (!Push(kLazy, pc_, pos_)) return false;
    ++pc_;
    return true;
  }

  // Pops to the next alternative. kMatch: resumed at pc_/pos_.
  RegexResult Backtrack() {
    // Pops entries until one can resume; each pop costs a step, kRestore entries undo captures on
    // the way down, and an empty stack means this start position has no match.
    for (;;) {
      if (stack_.empty()) return RegexResult::kNoMatch;
      if (*steps_ == 0) return RegexResult::kStepLimit;
      --*steps_;
      Entry& top = stack_.back();
      switch (top.kind()) {
        case kChoice:
        case kNegation:  // the negated atom failed: the negation holds
          pc_ = top.pc();
          pos_ = top.a;
          stack_.pop_back();
          return RegexResult::kMatch;
        case kRestore:
          slots_[top.pc()] = top.a;
          stack_.pop_back();
          break;
        case kGreedy: {
          // Give back bytes, skipping ends where the continuation's first
          // byte cannot follow.
          const Inst& in = p_.code[top.pc() - 1];
          // Walks the end back from b toward a and stops at the first byte equal to next. ".*x" on
          // "xyzxw" first ends at 5, then skips 'w' at 4 and resumes at 3, charging 2 steps and
          // keeping the entry with b = 3.
          uint32_t end = top.b;
          bool found = false;
          while (end > top.a) {
            --end;
            if (in.next == kNoNext || fold_[t_[end]] == in.next) {
              found = true;
              break;
            }
          }
          if (!Spend(top.b - end)) return RegexResult::kStepLimit;
          if (!found) {
            stack_.pop_back();
            break;
          }
          pc_ = top.pc();
          pos_ = end;
          // Once the end reaches the lowest allowed end there is nothing left to give back, so the
          // entry is dropped.
          if (end == top.a) {
            stack_.pop_back();
          } else {
            top.b = end;
          }
          return RegexResult::kMatch;
        }
        case kLazy: {
          const Inst& in = p_.code[top.pc()];
          // Takes at least one more byte, then stops at the first end where the continuation can
          // start. The '.' case in case-sensitive mode uses memchr for next from a+1: ".*?x" on
          // "abxc" from 0 resumes the continuation at 2.
          uint32_t end = top.a;
          bool found = false;
          if (in.atom == Op::kAny && in.next != kNoNext && fold_ == kSameCase.data()) {
            if (end + 1 < n_) {
              const void* hit = std::memchr(t_ + end + 1, in.next, n_ - end - 1);
              if (hit) {
                end = static_cast<uint32_t>(static_cast<const unsigned char*>(hit) - t_);
                found = true;
              }
            }
            if (!found) end = n_;
          } else {
            while (end < n_ && AtomMatches(p_, in, t_[end])) {
              ++end;
              if (NextFits(in, end)) {
                found = true;
                break;
              }
            }
          }
          if (!Spend(end - top.a)) return RegexResult::kStepLimit;
          if (!found) {
            stack_.pop_back();
            break;
          }
          // The entry stays with its new end so a later failure can extend the repeat further.
          top.a = end;
          pc_ = top.pc() + 1;
          pos_ = end;
          return RegexResult::kMatch;
        }
      }
    }
  }

  const RegexProgram& p_;
  const unsigned char* t_;
  uint32_t n_;
  const unsigned char* fold_;
  uint64_t* steps_;
  // Three slots per group: begin, end and the temporary start.
  std::vector<uint32_t> slots_;
  std::vector<Entry> stack_;
  uint32_t pc_ = 0;
  uint32_t pos_ = 0;
};

// Next start position at or after `from` whose byte can begin a match.
class StartScanner {
 public:
  StartScanner(const RegexProgram& p, std::string_view text)
      : p_(p), t_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()) {
    // next_ caches, for each starter byte, its next occurrence; valid_ starts false, so each
    // position is searched for on first use.
    next_.fill(0);
  }

  // Past the end, or at it: a filtered match needs a byte to begin with, and
  // the caller's loop must move on rather than be sent back to the end.
  size_t Next(size_t from) {
    // Unfiltered programs accept every position, so `from` is returned unchanged.
    if (!p_.filtered || from >= n_) return from;
    if (p_.starters.empty()) {
      while (from < n_ && !p_.first.test(t_[from])) ++from;
      return from;
    }
    size_t best = n_;
    for (size_t i = 0; i < p_.starters.size(); ++i) {
      // A cached hit is reused until `from` passes it, so with rising `from`, as SearchRegex calls
      // it, each starter's memchr resumes past its previous hit.
      if (!valid_[i] || next_[i] < from) {
        const void* hit = from < n_ ? std::memchr(t_ + from, p_.starters[i], n_ - from) : nullptr;
        next_[i] = hit ? static_cast<size_t>(static_cast<const unsigned char*>(hit) - t_) : n_;
        valid_[i] = true;
      }
      // The earliest hit among the starters wins; n_ means no starter byte remains.
      best = std::min(best, next_[i]);
    }
    return best;
  }

 private:
  const RegexProgram& p_;
  const unsigned char* t_;
  size_t n_;
  std::array<size_t, 3> next_;
  std::array<bool, 3> valid_{};
};

// Tests one position against the first-byte set, for the backward search that cannot use
// StartScanner.
bool CanBegin(const RegexProgram& p, std::string_view text, size_t at) {
  return !p.filtered || (at < text.size() && p.first.test(static_cast<unsigned char>(text[at])));
}

void Record(const RegexProgram& p, const Matcher& matcher, size_t begin, uint32_t end,
            RegexMatch* match) {
  match->begin = begin;
  match->end = end;
  // Groups whose begin or end slot is unset stay as a default RegexSpan.
  match->groups.assign(p.groups, RegexSpan{});
  for (size_t g = 0; g < p.groups; ++g) {
    const uint32_t b = matcher.slot(2 * g), e = matcher.slot(2 * g + 1);
    if (b != kUnset && e != kUnset) match->groups[g] = {b, e};
  }
}

// One start position; kMatch records the match.
RegexResult TryAt(const RegexProgram& p, std::string_view text, Matcher* matcher, size_t at,
                  RegexMatch* match) {
  // Positions whose byte cannot begin a match are rejected without running the matcher.
  if (!CanBegin(p, text, at)) return RegexResult::kNoMatch;
  uint32_t end = 0;
  const RegexResult r = matcher->Run(static_cast<uint32_t>(at), &end);
  if (r == RegexResult::kMatch) Record(p, *matcher, at, end, match);
  return r;
}

}  // namespace

RegexError CompileRegex(std::string_view pattern, bool case_sensitive, Regex* out) {
  // Clearing first leaves `out` without a program whenever compiling fails.
  out->program.reset();
  if (pattern.size() > kRegexMaxPattern) return RegexError::kOutOfMemory;
  try {
    // The pattern is lowercased once, so every compiled byte, class range and literal run is in
    // the folded form the matcher compares against.
    const std::string text = case_sensitive ? std::string(pattern) : LowerAscii(pattern);
    auto prog = std::make_shared<RegexProgram>();
    prog->fold = case_sensitive ? kSameCase.data() : kLowerCase.data();
    Parser parser(text, prog.get());
    int root = -1;
    if (RegexError e = parser.Parse(&root); e != RegexError::kNone) return e;
    // Must be set before Emit, since TempSlot places temporary slots after 2*groups.
    prog->groups = parser.GroupCount();
    if (root >= 0) Emitter(parser.nodes(), prog.get()).Emit(root);
    Finish(prog.get());
    out->program = std::move(prog);
    return RegexError::kNone;
  } catch (const std::bad_alloc&) {
    return RegexError::kOutOfMemory;
  }
}

// Zero for a regex that holds no compiled program.
size_t RegexGroupCount(const Regex& re) { return re.ok() ? re.program->groups : 0; }

RegexBudget RegexBudgetFor(size_t text_size) {
  // 200 steps per text byte with a floor of one million: 10,000 bytes give 2,000,000 steps, 1,000
  // bytes give the floor.
  return {std::max<uint64_t>(1000000, uint64_t{200} * text_size)};
}

// Finds the leftmost start position that matches. One step count is shared by all start positions,
// and a caller's budget is drawn down in place, so it can also span several calls. Texts of kUnset
// bytes or more are refused as kStepLimit because positions are 32-bit.
RegexResult SearchRegex(const Regex& re, std::string_view text, RegexMatch* match,
                        RegexBudget* budget) {
  if (!re.ok()) return RegexResult::kNoMatch;
  if (text.size() >= kUnset) return RegexResult::kStepLimit;
  RegexBudget own = RegexBudgetFor(text.size());
  if (budget == nullptr) budget = &own;
  const RegexProgram& p = *re.program;
  try {
    Matcher matcher(p, text, &budget->steps);
    StartScanner scanner(p, text);
    // The end of the text is a start position only for an empty text.
    const size_t last = p.anchored || text.empty() ? 0 : text.size() - 1;
    // For an anchored pattern whose first byte is not at 0, Next returns a position past last and
    // the loop ends without running the matcher.
    for (size_t start = scanner.Next(0); start <= last; start = scanner.Next(start + 1)) {
      if (start >= text.size() && !text.empty()) break;
      uint32_t end = 0;
      const RegexResult r = matcher.Run(static_cast<uint32_t>(start), &end);
      // A failed position moves on; a step or stack limit ends the whole search with that result.
      if (r == RegexResult::kNoMatch) continue;
      if (r != RegexResult::kMatch) return r;
      Record(p, matcher, start, end, match);
      return RegexResult::kMatch;
    }
    return RegexResult::kNoMatch;
  } catch (const std::bad_alloc&) {
    // Running out of memory while the stack grows is reported as a stack limit.
    return RegexResult::kStackLimit;
  }
}

// Finds a match beginning at the greatest position below `before`; `found` is only written when
// TryAt reports kMatch, so a later failed attempt keeps the earlier match.
RegexResult SearchLastRegex(const Regex& re, std::string_view text, RegexMatch* match,
                            RegexBudget* budget, size_t before) {
  if (!re.ok()) return RegexResult::kNoMatch;
  if (text.size() >= kUnset) return RegexResult::kStepLimit;
  RegexBudget own = RegexBudgetFor(text.size());
  if (budget == nullptr) budget = &own;
  const RegexProgram& p = *re.program;
  const size_t n = text.size();
  constexpr size_t kNowhere = static_cast<size_t>(-1);
  try {
    Matcher matcher(p, text, &budget->steps);
    RegexMatch found;
    size_t last = kNowhere;  // where `found` begins
    if (p.anchored) {
      // A match at one position says nothing about the next: go forward.
      for (size_t at = 0; at < before && at <= n; ++at) {
        const RegexResult r = TryAt(p, text, &matcher, at, &found);
        if (r == RegexResult::kNoMatch) break;
        if (r != RegexResult::kMatch) return r;
        last = at;
      }
    } else {
      // Whether a position matches does not depend on where the search
      // started, so the last position that matches is the answer.
      for (size_t at = std::min(before, n); at-- > 0;) {
        const RegexResult r = TryAt(p, text, &matcher, at, &found);
        if (r == RegexResult::kNoMatch) continue;
        if (r != RegexResult::kMatch) return r;
        last = at;
        break;
      }
      // The end of the text is tried only when the backward scan matched at n-1, or the text is
      // empty, and `before` lies beyond it. For "b?" on "ab" with before 5, position 1 matches,
      // then position 2 matches empty and is reported.
      if ((n == 0 || last == n - 1) && n < before) {
        const RegexResult r = TryAt(p, text, &matcher, n, &found);
        if (r == RegexResult::kMatch) last = n;
        if (r != RegexResult::kMatch && r != RegexResult::kNoMatch) return r;
      }
    }
    if (last == kNowhere) return RegexResult::kNoMatch;
    *match = std::move(found);
    return RegexResult::kMatch;
  } catch (const std::bad_alloc&) {
    return RegexResult::kStackLimit;
  }
}

}  // namespace vlm
