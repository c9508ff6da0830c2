#pragma once

// A JSON writer that appends compact text straight into one string, for the
// large answers (the dashboard with its local data, the status panel, the
// runtime snapshot) that used to go through a tree of nodes first.
//
// Its output is byte for byte what nlohmann's dump() with the replace error
// handler writes for the same values: no blanks, integers in plain decimal,
// '"', '\\', \b \f \n \r \t escaped by letter and other control characters
// as \u00xx (lower-case hex), everything else, including non-ASCII text and
// '/', as is. Bytes that are not valid UTF-8 are written as U+FFFD, one
// replacement per maximal invalid subsequence, so every answer is valid
// UTF-8 whatever a record holds.
#include <cstdint>
#include <string>
#include <string_view>

namespace qov {

// Appends `text` as a JSON string, quotes included, by the rules above.
void AppendJSONText(std::string& out, std::string_view text);

// Writes one JSON value into a string the caller owns. The caller calls the
// operations in a well-formed order (Key only inside objects, before each
// member's value); the writer places the commas.
class JSONWriter {
 public:
  explicit JSONWriter(std::string& out) : out_(out) {}

  void BeginObject() { open('{'); }
  void EndObject() { close('}'); }
  void BeginArray() { open('['); }
  void EndArray() { close(']'); }

  // A member name; the next value written is its value.
  void Key(std::string_view key) {
    comma();
    AppendJSONText(out_, key);
    out_ += ':';
  }

  void String(std::string_view text) {
    comma();
    AppendJSONText(out_, text);
    need_comma_ = true;
  }
  void Int(int64_t value);
  void Bool(bool value) { literal(value ? "true" : "false"); }
  void Null() { literal("null"); }
  // A value that is already JSON text (written by this writer or an
  // equivalent one); copied as is.
  void Raw(std::string_view json) { literal(json); }

  // Key and value in one call.
  void Member(std::string_view key, std::string_view text) {
    Key(key);
    String(text);
  }
  void Member(std::string_view key, const std::string& text) { Member(key, std::string_view(text)); }
  void Member(std::string_view key, const char* text) { Member(key, std::string_view(text)); }
  void Member(std::string_view key, int64_t value) {
    Key(key);
    Int(value);
  }
  void Member(std::string_view key, bool value) {
    Key(key);
    Bool(value);
  }

  std::string& Buffer() { return out_; }

 private:
  void comma() {
    if (need_comma_) out_ += ',';
    need_comma_ = false;
  }
  void open(char c) {
    comma();
    out_ += c;
  }
  void close(char c) {
    out_ += c;
    need_comma_ = true;
  }
  void literal(std::string_view text) {
    comma();
    out_ += text;
    need_comma_ = true;
  }

  std::string& out_;
  bool need_comma_ = false;
};

// Records that have a WriteJSON(JSONWriter&, const T&) overload.
template <class T>
concept StreamableRecord = requires(JSONWriter& w, const T& record) { WriteJSON(w, record); };

}  // namespace qov
