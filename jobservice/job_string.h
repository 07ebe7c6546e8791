#pragma once
#include <string_view>

#include "jobservice/job_request.h"

namespace qxv::jobservice {

// Parses a job string ("a -etAES ... "container" "input"..." or "e ... "container"")
// into request. String is std::string (code page 932, searched multibyte-aware)
// or std::u16string. The dialect decides which options and ciphers are known.
// Returns false for anything malformed or incomplete and then leaves request
// at its default-constructed values. Never throws on malformed input; memory
// use is linear in the length of the job string.
template <typename String>
bool ParseJobString(std::basic_string_view<typename String::value_type> jobString, JobDialect dialect,
                    BasicJobRequest<String>& request);

// Doubles every quote so the parser reads text back as a single value when it
// is written as "-x" + quote + result + quote. The narrow form steps over
// double-byte characters exactly as the parser does. Text made only of quotes
// (or empty) does not survive: the parser's collapse pairs the enclosing quotes
// with the inner ones, so "" comes back as one quote and one quote as "".
template <typename String>
String DoubleJobStringQuotes(const String& text);
// The same, appended to out: a job string that carries a password is a
// crypto::SecretString, and the password must not pass through a plain one.
template <typename Out>
void AppendDoubledJobStringQuotes(Out& out, std::basic_string_view<typename Out::value_type> text);

// Whether a password comes back unchanged from the quoted value the job
// builders write. Quotes are doubled on the way in and collapsed on the way
// out; when the password is nothing but quotes, the enclosing pair collapses
// with them and one quote is lost ("" arrives as ", " as nothing), so the
// container would be sealed under another password. Callers refuse such a
// password with a message. Whether an empty password may be used is the
// callers' own rule: a quoted empty value comes back as one quote, so the
// decrypt job leaves -p out instead.
bool JobStringCanCarryPassword(std::u16string_view password);

// The third library's options for these keys, each with a leading blank:
// -kf"FILE" (quotes doubled), -rcp, -id and -rk with 64 hex digits.
crypto::SecretString<char16_t> SlotKeyJobOptions(const container::SlotKeys& keys);

extern template bool ParseJobString<std::string>(std::string_view, JobDialect, JobRequestA&);
extern template bool ParseJobString<std::u16string>(std::u16string_view, JobDialect, JobRequestW&);
extern template std::string DoubleJobStringQuotes<std::string>(const std::string&);
extern template std::u16string DoubleJobStringQuotes<std::u16string>(const std::u16string&);
extern template void AppendDoubledJobStringQuotes<std::string>(std::string&, std::string_view);
extern template void AppendDoubledJobStringQuotes<std::u16string>(std::u16string&, std::u16string_view);
extern template void AppendDoubledJobStringQuotes<crypto::SecretString<char>>(crypto::SecretString<char>&,
                                                                              std::string_view);
extern template void AppendDoubledJobStringQuotes<crypto::SecretString<char16_t>>(crypto::SecretString<char16_t>&,
                                                                                  std::u16string_view);

}  // namespace qxv::jobservice
