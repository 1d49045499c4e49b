// The set functions COUNT, SUM, AVG, MIN and MAX: the running state of one over a group of
// rows, with SQLite's answers as the reference (NULLs passed over; COUNT of nothing 0, the
// others NULL; SUM of integers an integer, AVG a real; MIN and MAX in ORDER BY's order). A
// SUM of integers that overflows fails with 22003 where SQLite says "integer overflow"; a
// text that is no number fails with 22018 where SQLite would count it as 0.
#include <cstring>

#include "drv.h"

namespace kodrv {

bool aggregateKind(const std::string& name, AggKind* out) {
  static const struct {
    const char* name;
    AggKind kind;
  } kNames[] = {{"COUNT", AggKind::Count}, {"SUM", AggKind::Sum}, {"AVG", AggKind::Avg},
                {"MIN", AggKind::Min},     {"MAX", AggKind::Max}};
  for (const auto& n : kNames)
    if (strEqualCi(n.name, name.c_str())) {
      *out = n.kind;
      return true;
    }
  return false;
}

Kind Accumulator::resultKind(AggKind kind, Kind k) {
  switch (kind) {
    case AggKind::CountAll: case AggKind::Count: return Kind::Int;
    case AggKind::Avg: return Kind::Real;
    case AggKind::Sum: return k == Kind::Int ? Kind::Int : Kind::Real;
    default: return k;
  }
}

void Accumulator::reset() {
  count_ = 0;
  isum_ = 0;
  dsum_ = 0;
  real_ = false;
  exact_ = true;
  best_ = Value();
}

bool Accumulator::add(const Value& v) {
  if (kind_ == AggKind::CountAll) {
    ++count_;
    return true;
  }
  if (v.isNull()) return true;
  switch (kind_) {
    case AggKind::Count: break;
    case AggKind::Sum: case AggKind::Avg: {
      Value x;
      if (!numericValue(v, &x)) {
        post(MsgNotNumber) << ("'" + textOf(v) + "' (argument of " + (kind_ == AggKind::Sum ? "SUM" : "AVG") + ")").c_str();
        return false;
      }
      if (x.kind == Kind::Real) {
        real_ = true;
      } else if (exact_ && __builtin_add_overflow(isum_, x.i, &isum_)) {
        if (kind_ == AggKind::Sum && !real_) {
          post(MsgOverflow) << "the integer SUM overflows";
          return false;
        }
        exact_ = false;
      }
      dsum_ += x.asDouble();
      break;
    }
    default:  // MIN, MAX
      if (count_ == 0 || (kind_ == AggKind::Min ? compareValues(v, best()) < 0 : compareValues(v, best()) > 0)) {
        best_ = v;
        if (v.kind == Kind::Text) bestText_.assign(v.s, v.n);  // the row's text goes away with the row
      }
      break;
  }
  ++count_;
  return true;
}

Value Accumulator::result() const {
  switch (kind_) {
    case AggKind::CountAll: case AggKind::Count: return Value::integer(count_);
    case AggKind::Sum:
      if (!count_) return Value();
      return real_ ? Value::real(dsum_) : Value::integer(isum_);
    case AggKind::Avg:
      if (!count_) return Value();
      return Value::real((real_ || !exact_ ? dsum_ : static_cast<double>(isum_)) / static_cast<double>(count_));
    default: return count_ ? best() : Value();
  }
}

}  // namespace kodrv
