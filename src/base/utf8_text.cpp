#include "base/utf8_text.h"

#include <QStringDecoder>

namespace kalvoro {

QString qstring_from_utf8(std::string_view bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

} // namespace kalvoro
