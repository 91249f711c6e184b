// Text inside the junit document: attribute values and the captured output as character data.
// Both keep the document on one line and well-formed whatever bytes a test wrote.
#pragma once

#include <string>
#include <string_view>

namespace runner {

// An attribute value: "&", "<" and the double quote as "&amp;", "&lt;" and "&quot;"; a line
// break, carriage return or tab as a character reference, so that a reader gets them back
// instead of spaces.
std::string xml_attribute(std::string_view text);

// The output as one or more CDATA sections that a reader gets back exactly as written: "]]>" and
// "<?" are split across sections, each line break and carriage return becomes "&#xA;" or "&#xD;"
// between sections.
std::string xml_character_data(std::string_view output);

}  // namespace runner
