// Plain character-by-character models of the byte-string routines whose real versions take
// fast paths (blocks of ASCII folded at once, candidate skipping in LIKE, memchr-led
// search): the string tests and the fuzz targets hold the routines against these, on the
// code page in force (its tables passed in). A character is a lead byte with the byte after
// it, unless that is the end or a NUL; every other byte is a character of its own.
#ifndef KO_TESTS_STRING_MODELS_H
#define KO_TESTS_STRING_MODELS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace strmodel {

// The bytes a model reads: a string, a byte vector, or a pointer and a length.
struct Bytes {
  const uint8_t* data;
  size_t size;
  Bytes(const uint8_t* d, size_t n) : data(d), size(n) {}
  Bytes(const std::string& s) : data(reinterpret_cast<const uint8_t*>(s.data())), size(s.size()) {}
  Bytes(const std::vector<uint8_t>& v) : data(v.data()), size(v.size()) {}
  uint8_t operator[](size_t i) const { return data[i]; }
};

// The length (1 or 2) of the character at i.
inline uint32_t charLen(const platform::CharTables& t, Bytes s, size_t i) {
  return (i + 1 < s.size && t.lead[s[i]] && s[i + 1] != 0) ? 2 : 1;
}

// strCompareCi: characters compared in turn, single-byte ones by their upper case, a
// double-byte one (or a lead byte against anything) by its bytes; then the shorter first.
// Answers -1, 0 or 1.
inline int compareCi(const platform::CharTables& t, Bytes a, Bytes b) {
  auto sign = [](int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
  size_t n = std::min(a.size, b.size);
  for (size_t i = 0; i < n;) {
    uint8_t x = a[i], y = b[i];
    if (t.lead[x] || t.lead[y]) {
      if (x != y) return sign(x - y);
      if (i + 1 < n && a[i + 1] != 0) {
        if (a[i + 1] != b[i + 1]) return sign(a[i + 1] - b[i + 1]);
        i += 2;
        continue;
      }
    } else if (t.upper[x] != t.upper[y]) {
      return sign(t.upper[x] - t.upper[y]);
    }
    ++i;
  }
  return sign(int(a.size) - int(b.size));
}

// strFind: the offset of the first occurrence of p in s that starts on a character, -1 when
// there is none (or p is empty).
inline long find(const platform::CharTables& t, Bytes s, Bytes p) {
  if (p.size == 0 || p.size > s.size) return -1;
  for (size_t i = 0; i + p.size <= s.size; i += charLen(t, s, i))
    if (std::equal(p.data, p.data + p.size, s.data + i)) return long(i);
  return -1;
}

// The bytes that play LIKE's roles: any run of characters, one character, the escape (0:
// none). A role byte plays its role only as a character of its own.
struct LikeRoles {
  char any, one, escape;
};

// strLike over the whole of s and p (no trimming), memoised over the pairs of places.
class Like {
 public:
  Like(const platform::CharTables& t, Bytes s, Bytes p, LikeRoles r, bool caseSensitive)
      : t_(t), s_(s), p_(p), r_(r), cs_(caseSensitive), memo_((s.size + 1) * (p.size + 1), -1) {}

  bool matches() { return match(0, 0); }

 private:
  bool match(size_t si, size_t pi) {
    int8_t& m = memo_[si * (p_.size + 1) + pi];
    if (m < 0) m = compute(si, pi) ? 1 : 0;
    return m == 1;
  }
  bool role(size_t pi, char r) const { return r != 0 && p_[pi] == uint8_t(r) && charLen(t_, p_, pi) == 1; }

  bool compute(size_t si, size_t pi) {
    if (pi == p_.size) return si == s_.size;
    if (role(pi, r_.any)) {
      for (size_t k = si;; k += charLen(t_, s_, k)) {
        if (match(k, pi + 1)) return true;
        if (k >= s_.size) return false;
      }
    }
    if (si == s_.size) return false;
    uint32_t sn = charLen(t_, s_, si);
    if (role(pi, r_.one)) return match(si + sn, pi + 1);
    if (role(pi, r_.escape) && ++pi == p_.size) return false;
    uint32_t pn = charLen(t_, p_, pi);
    if (pn != sn) return false;
    if (pn == 2) {
      if (p_[pi] != s_[si] || p_[pi + 1] != s_[si + 1]) return false;
    } else if (p_[pi] != s_[si] && (cs_ || t_.upper[p_[pi]] != t_.upper[s_[si]])) {
      return false;
    }
    return match(si + sn, pi + pn);
  }

  const platform::CharTables& t_;
  Bytes s_, p_;
  LikeRoles r_;
  bool cs_;
  std::vector<int8_t> memo_;
};

}  // namespace strmodel

#endif
