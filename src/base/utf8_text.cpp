#include "base/utf8_text.h"

#include <QStringDecoder>

namespace kalvoro {

QString qstring_from_utf8(std::string_view bytes)
{
    // Stateless: a sequence cut at the end becomes U+FFFD instead of waiting,
    // unseen, for bytes that never come.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    return decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

Utf8Step utf8_step(std::string_view bytes, std::size_t at)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        return {1, true};
    }
    std::size_t need = 0;
    // The second byte's range narrows where the first alone would allow an
    // overlong form, a surrogate or a code point past U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {1, false};
    }
    std::size_t got = 0;
    while (got < need && at + 1 + got < bytes.size()) {
        const unsigned char c = byte(at + 1 + got);
        if (c < (got == 0 ? low : 0x80) || c > (got == 0 ? high : 0xBF)) {
            break;
        }
        ++got;
    }
    return {1 + got, got == need};
}

std::optional<std::size_t> invalid_utf8_offset(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Step step = utf8_step(bytes, i);
        if (!step.valid) {
            return i;
        }
        i += step.length;
    }
    return std::nullopt;
}

std::string repaired_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Step step = utf8_step(bytes, i);
        if (step.valid) {
            out.append(bytes.substr(i, step.length));
        } else {
            out.append("\xEF\xBF\xBD");
        }
        i += step.length;
    }
    return out;
}

} // namespace kalvoro
