#pragma once

// A URL value: scheme, user info, host, port, path, parameters, query and
// fragment. The parser is lenient (spaces and any other characters are kept
// as they are, nothing is percent-decoded); only a port that is not a number
// is refused. A single letter followed by ":" is a drive letter, not a
// scheme: "C:/data/x.png" has no scheme and the path "C:/data/x.png", and
// "file:///c:/sdk" has the path "c:/sdk".

#include <compare>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zyk {

// Raised for a text that cannot be read as a URL (a port that is not a
// number from 0 to 65535).
class url_parse_error : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class url {
public:
    // The empty URL: every component empty, no authority.
    url() = default;
    explicit url(std::string_view text);

    [[nodiscard]] static url parse(std::string_view text) { return url(text); }

    // Lower-case; empty when the text has none.
    [[nodiscard]] const std::string& scheme() const noexcept { return m_scheme; }
    // True when the text has "//" and an authority part (possibly empty, as
    // in "file:///x").
    [[nodiscard]] bool has_authority() const noexcept { return m_has_authority; }
    [[nodiscard]] const std::string& userinfo() const noexcept { return m_userinfo; }
    [[nodiscard]] const std::string& host() const noexcept { return m_host; }
    [[nodiscard]] std::optional<std::uint16_t> port() const noexcept { return m_port; }
    [[nodiscard]] const std::string& path() const noexcept { return m_path; }
    // The text after ";" in the last path segment.
    [[nodiscard]] const std::string& params() const noexcept { return m_params; }
    [[nodiscard]] const std::string& query() const noexcept { return m_query; }
    [[nodiscard]] const std::string& fragment() const noexcept { return m_fragment; }

    [[nodiscard]] bool empty() const noexcept { return *this == url{}; }

    url& set_path(std::string path)
    {
        m_path = std::move(path);
        return *this;
    }

    // Resolves "." and ".." segments and collapses repeated "/". A leading
    // drive ("c:") counts as a root; ".." never climbs above a root, and
    // leading ".." segments of a relative path stay.
    url& normalize_path();

    // The URL as text; parsing the text gives an equal URL.
    [[nodiscard]] std::string str() const;

    // Equal when every component is equal.
    bool operator==(const url&) const = default;

private:
    std::string m_scheme;
    bool m_has_authority = false;
    std::string m_userinfo;
    std::string m_host;
    std::optional<std::uint16_t> m_port;
    std::string m_path;
    std::string m_params;
    std::string m_query;
    std::string m_fragment;
};

// The path normalisation of url::normalize_path on a bare path text.
[[nodiscard]] std::string normalize_url_path(std::string_view path);

// Joins a relative URL to a base by text: the base without one trailing "/",
// then "/", then the relative text without one leading "/"; an empty side
// gives the other. The result is parsed but not normalised.
[[nodiscard]] url join_url(const url& base, const url& relative);

} // namespace zyk
