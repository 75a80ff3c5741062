#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>
#include <utility>

namespace kalvoro {

// White space: the ASCII controls \t \n \v \f \r, and everything Unicode marks as
// white space (the space separators, NEL, the line and paragraph separators).
// One table for trimming, for the inner test and for the URL-in-text pattern.
inline constexpr std::array<std::pair<char16_t, char16_t>, 10> WHITE_SPACE = {{
    {0x0009, 0x000D},
    {0x0020, 0x0020},
    {0x0085, 0x0085},
    {0x00A0, 0x00A0},
    {0x1680, 0x1680},
    {0x2000, 0x200A},
    {0x2028, 0x2029},
    {0x202F, 0x202F},
    {0x205F, 0x205F},
    {0x3000, 0x3000},
}};

bool is_white_space(char16_t c);

// What clean_url_text drops before a URL: controls, white space, and the
// invisible characters a pasted URL brings along (byte order mark, zero-width
// space and joiners, word joiner): a reader that skips them finds the URL.
bool is_dropped_before_url(char16_t c);

// The five parts of a URL. Views point into the text given to split_cleaned_url.
struct UrlViews
{
    QStringView scheme; // as written; the scheme proper is its lower-case form
    QStringView authority;
    QStringView path;
    QStringView query;
    QStringView fragment;
    bool has_authority = false; // the text after the scheme began with "//"
};

// The same parts as owned texts, the scheme in lower case.
struct SplitUrl
{
    QString scheme;
    QString authority;
    QString path;
    QString query;
    QString fragment;
    bool has_authority = false;
};

// Drops is_dropped_before_url characters at the start and every tab, CR and LF.
// Returns a view of url, or of storage when characters had to be removed from
// the middle.
QStringView clean_url_text(QStringView url, QString &storage);

// Splits text already passed through clean_url_text. False when the URL is
// malformed (bad brackets, bad bracketed host, an authority that compatibility
// normalisation would give new delimiters); out is then unspecified.
bool split_cleaned_url(QStringView cleaned, UrlViews &out);

// clean_url_text and split_cleaned_url in one; absent when the split fails.
std::optional<SplitUrl> split_url(QStringView url);

// The part of an authority after its last "@": host and port as written.
QStringView authority_host_port(QStringView authority);

// A textual IPv6 address, optionally with a zone ("fe80::1%25eth0").
bool is_ipv6_address(QStringView text);
// "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" ).
bool is_ipvfuture_literal(QStringView text);

// A query key as form decoding reads it: "+" is a space, percent escapes are
// UTF-8 bytes, and every invalid byte sequence becomes U+FFFD.
QString decode_query_key(QStringView key);

// Form encoding: ASCII letters, digits and "_.-~" stay, a space becomes "+",
// everything else is written as upper-case percent escapes of its UTF-8 bytes.
QString form_encode(QStringView text);

// Appends form_encode(decode_query_key(key)) to out without the detour.
void append_reencoded_query_key(QString &out, QStringView key);

} // namespace kalvoro
