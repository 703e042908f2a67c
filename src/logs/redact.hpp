// Keeping secrets out of what the launcher writes and shows: a mirror's or a
// proxy's password in an address, a token in a log line.
#pragma once

#include <string>
#include <string_view>

namespace sp {

// Every address's user name and password replaced: "https://alice:pw@host/x"
// becomes "https://***@host/x". The rest of the text is as it was.
std::string mask_addresses(std::string_view text);

// For a report a user pastes where others read it: addresses masked, and the
// values of the usual secret shapes ("password=", "token=", "api_key=",
// "secret=", "Authorization: …", "Bearer …") replaced by "***", their names kept.
std::string mask_secrets(std::string_view text);

}  // namespace sp
