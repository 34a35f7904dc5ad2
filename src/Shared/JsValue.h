#pragma once
// Values that cross the script bridge, independent of the browser engine. Arguments arrive
// as whatever the page passed (text, number, boolean, null, undefined or some other object);
// results are text, the numbers 1/0, undefined (no result) or an error carrying a message
// that the engine binding throws as a script exception.
#include <cstdint>
#include <string>
#include <utility>

namespace pagelark::shared {

class TJsValue {
public:
    enum class TKind : uint8_t { Undefined, Null, Boolean, Number, Text, Other, Error };

    TJsValue() = default;  // undefined
    static TJsValue Undefined() { return {}; }
    static TJsValue Null() { return TJsValue(TKind::Null); }
    static TJsValue Boolean(bool b) {
        TJsValue v(TKind::Boolean);
        v.FNumber = b ? 1 : 0;
        return v;
    }
    static TJsValue Number(double d) {
        TJsValue v(TKind::Number);
        v.FNumber = d;
        return v;
    }
    static TJsValue Text(std::u16string s) {
        TJsValue v(TKind::Text);
        v.FText = std::move(s);
        return v;
    }
    // An object, array or function. `display` is what the engine's string conversion gives
    // for it ("[object Object]"), used where text is expected.
    static TJsValue Other(std::u16string display = {}) {
        TJsValue v(TKind::Other);
        v.FText = std::move(display);
        return v;
    }
    static TJsValue Error(std::u16string message) {
        TJsValue v(TKind::Error);
        v.FText = std::move(message);
        return v;
    }

    TKind Kind() const { return FKind; }
    bool IsUndefined() const { return FKind == TKind::Undefined; }
    bool IsError() const { return FKind == TKind::Error; }
    bool IsText() const { return FKind == TKind::Text; }
    bool IsNumber() const { return FKind == TKind::Number; }

    // Raw parts: the number of a Number/Boolean, the text of a Text/Other/Error.
    double NumberValue() const { return FNumber; }
    const std::u16string& TextValue() const { return FText; }

    // Conversions the handlers use, the way a script would convert:
    // text: a number to its shortest decimal text ("2", "1.5", "1e+21"), true/false to
    // "true"/"false", null and undefined to the empty string; cut at the first U+0000.
    std::u16string ToText() const;
    // ToText appended to `out`, without an intermediate copy of the text.
    void AppendText(std::u16string& out) const;
    // 32-bit integer as the script's ToInt32 (fractions truncated, wrapped modulo 2^32);
    // text is read as a script number, anything unreadable is 0.
    int32_t ToInt32() const;
    // Flag: non-zero low 16 bits of the integer; true/false as themselves.
    bool ToFlag() const { return static_cast<uint16_t>(ToInt32()) != 0; }

    friend bool operator==(const TJsValue& a, const TJsValue& b) {
        return a.FKind == b.FKind && a.FNumber == b.FNumber && a.FText == b.FText;
    }

private:
    explicit TJsValue(TKind kind) : FKind(kind) {}
    TKind FKind = TKind::Undefined;
    double FNumber = 0;
    std::u16string FText;
};

// A number as a script prints it (ECMAScript Number::toString).
std::u16string JsNumberToText(double d);

}  // namespace pagelark::shared
