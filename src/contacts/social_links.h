#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/social_networks.h"

namespace varnelo {

// One link per network, by SocialNetwork.
using SocialProfiles = std::array<std::optional<std::string>, SOCIAL_NETWORK_COUNT>;

struct SocialProfile {
    SocialNetwork network;
    std::string url;  // as written, without query, fragment or trailing "/"
};

// A link to someone's profile on one of the networks (twitter.com counting as x). Share, intent
// and sharer links, a network's home page, posts, videos and the networks' own pages are not
// profiles. A profile written without a scheme ("//") gets "https:".
std::optional<SocialProfile> social_profile(std::string_view href);

// The number of a WhatsApp chat link (wa.me/N, api.whatsapp.com/send?phone=N,
// whatsapp://send?phone=N) in E.164 form ("+34612345678"). A Spanish number written without its
// country code (nine digits from 6 to 9) gets +34; a link without a number (a share link, a
// group invitation) gives none.
std::optional<std::string> whatsapp_number(std::string_view href);

}  // namespace varnelo
