#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace tambola {

// The client a request from `peer` speaks for. From a trusted proxy: the right-most entry of
// X-Forwarded-For that is not itself a trusted proxy (the one the nearest proxy saw), else
// X-Real-IP; from anyone else, or when what the headers name is not an address: `peer`, since
// anyone can write those headers.
std::string forwarded_client(const std::string& peer, const std::vector<std::string>& trusted,
                             std::string_view forwarded_for, std::string_view real_ip);

}  // namespace tambola
