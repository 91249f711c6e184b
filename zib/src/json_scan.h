// A small, strict reader for the JSON objects that zib is handed (the hook input, an agent's
// info.json), of which it needs a few top-level string members and nothing else. The whole text
// is checked against the JSON grammar, but no value is converted except the strings asked for:
// a member that zib does not use can never fail it, whatever number or nesting it holds, and
// the reader's memory stays a few bytes per open bracket. A NUL, like any other stray byte, is
// an error wherever it stands.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace zib {

enum class JsonKind {
    absent,  // no such member (or the text is not an object)
    null,
    string,
    other,  // a number, a boolean, an object or an array
};

// One top-level member asked for. When the object holds the name more than once, the last one
// counts, as with every common JSON library.
struct JsonField {
    explicit JsonField(std::string_view member_name) : name(member_name) {}

    std::string_view name;
    JsonKind kind = JsonKind::absent;
    std::string value;  // the decoded text when kind is string
};

struct JsonScan {
    bool valid = false;      // the text is one JSON value with nothing but white space around it
    bool is_object = false;  // ... and that value is an object
    std::string error;       // when not valid: what is wrong, where, with a short excerpt
};

// Checks text and fills in the fields that its top-level object has.
JsonScan scan_json_object(std::string_view text, std::span<JsonField> fields);

}  // namespace zib
