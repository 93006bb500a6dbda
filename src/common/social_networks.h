#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace varnelo {

// The networks whose profile links a look-over keeps, in the order of the output members.
enum class SocialNetwork { facebook, instagram, linkedin, tiktok, youtube, x };

struct SocialNetworkInfo {
    SocialNetwork network;
    std::string_view name;     // JSON member / CSV heading, and the journal's record member
    std::string_view heading;  // the column's name for people
    // Its hosts: a domain counts with any subdomain ("m.facebook.com"), a short host only as is.
    std::array<std::string_view, 2> domains;
    std::string_view short_host = {};
};

inline constexpr std::array<SocialNetworkInfo, 6> SOCIAL_NETWORKS{{
    {SocialNetwork::facebook, "facebook", "Facebook", {"facebook.com", "fb.com"}, "fb.me"},
    {SocialNetwork::instagram, "instagram", "Instagram", {"instagram.com"}, "instagr.am"},
    {SocialNetwork::linkedin, "linkedin", "LinkedIn", {"linkedin.com"}},
    {SocialNetwork::tiktok, "tiktok", "TikTok", {"tiktok.com"}},
    {SocialNetwork::youtube, "youtube", "YouTube", {"youtube.com"}},
    {SocialNetwork::x, "x", "X", {"twitter.com", "x.com"}},
}};
inline constexpr std::size_t SOCIAL_NETWORK_COUNT = SOCIAL_NETWORKS.size();

constexpr bool social_networks_in_order() {
    for (std::size_t n = 0; n < SOCIAL_NETWORK_COUNT; ++n) {
        if (static_cast<std::size_t>(SOCIAL_NETWORKS[n].network) != n) {
            return false;
        }
    }
    return true;
}
static_assert(social_networks_in_order(), "a network's row is at its enum's place");

}  // namespace varnelo
