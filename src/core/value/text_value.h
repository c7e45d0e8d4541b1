// The value of a property: text and a typed value at once, each made from the other only when it is asked for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/value/color.h"
#include "core/value/date_time.h"
#include "core/value/fourcc.h"
#include "core/value/value_text.h"
#include "drevo/guid.h"

namespace drevo {

enum class ValueType {
  kText,
  kBool,
  kInt,
  kUInt,
  kInt64,
  kUInt64,
  kMeasure,
  kDouble,
  kGuid,
  kFourcc,
  kColor,
  kDateTime
};

/// Conversions never fail: text that does not parse reads as zero. Once there is text it is the authority, so reading a
/// value as several types in turn loses nothing. Booleans and numbers are read without allocating, except that the
/// first read of a typed value as another type renders its text.
///
/// Reading changes the value, so even readers need exclusive access.
class CTextValue {
 public:
  /// The alternatives are in the order of `ValueType`.
  using Typed = std::variant<std::monostate, bool, int32_t, uint32_t, int64_t, uint64_t, Measure, double, GUID,
                             FourccValue, Color, DateTime>;

  CTextValue() = default;
  explicit CTextValue(std::u16string_view text) : text_(text) {}
  explicit CTextValue(std::string_view utf8) { SetText(utf8); }

  /// The type last stored or read.
  ValueType Type() const { return static_cast<ValueType>(typed_.index()); }

  /// `text` may be a view of this value's own text.
  void SetText(std::u16string_view text);
  void SetText(std::string_view utf8);

  /// Stores one of the alternatives of `Typed`; the text is rendered when it is needed.
  template <class T>
  void Set(const T& value) {
    typed_.emplace<T>(value);
    textValid_ = false;
  }

  /// The text as it was stored, or the rendering of a typed value. Good until the next store.
  const std::u16string& GetText() {
    if (!textValid_) FormatText();
    return text_;
  }

  /// Reads the value as one of the alternatives of `Typed`, and keeps the result for the next read.
  template <class T>
  T Get() {
    if (!std::holds_alternative<T>(typed_)) ParseAs(static_cast<ValueType>(Typed(std::in_place_type<T>).index()));
    return *std::get_if<T>(&typed_);
  }

  bool GetBool() { return Get<bool>(); }
  int32_t GetInt() { return Get<int32_t>(); }
  uint32_t GetUInt() { return Get<uint32_t>(); }
  double GetDouble() { return Get<double>(); }

  /// Reads the text unsigned, so that both "-1" and "0xFFFFFFFFFFFFFFFF" keep their bits.
  int64_t GetInt64();

  /// Replaces the text by the rendering of the typed value, if there is one.
  void FormatText();

  /// Brings the text up to date and converts it to `type`. The text stays as it is.
  void ParseAs(ValueType type);

 private:
  std::u16string text_;
  Typed typed_;
  bool textValid_ = true;
};

inline int64_t ValueToInt64(CTextValue& value) { return value.GetInt64(); }

}  // namespace drevo
