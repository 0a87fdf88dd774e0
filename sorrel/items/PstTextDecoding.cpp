/*
 * Turns libpst's raw byte strings into QString by trying encodings in turn, and formats FILETIMEs,
 * durations, time zones and cut-down text for display. decodeText and decodeHtml both try strict
 * UTF-8 first, then a private copy converted by libpst with the item's declared code page, then a
 * fallback: guessEightBit's GB18030/Windows-1252 heuristic for text, or the charset the HTML
 * itself declares. The FILETIME helpers turn 100 ns ticks since 1601 into Unix seconds, and the
 * date helpers format those seconds through the system locale.
 */
#include "sorrel/items/PstTextDecoding.h"

#include "common/Log.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QStringDecoder>
#include <QStringList>
#include <QTextCodec>

#include <cstdlib>
#include <cstring>

namespace {

// A null pointer gives an empty array; otherwise the bytes run up to the first NUL, as libpst
// strings are C strings.
QByteArray bytesOf(const char* s)
{
    return s ? QByteArray(s, qsizetype(std::strlen(s))) : QByteArray();
}

// Strict UTF-8: false when any sequence is invalid.
bool strictUtf8(const QByteArray& bytes, QString* out)
{
    // Stateless decodes the bytes as one whole, so a sequence cut off at the end also counts as an
    // error; out is only written on success.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString result = decoder.decode(bytes);
    if (decoder.hasError())
        return false;
    *out = result;
    return true;
}

QString lenientUtf8(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes);
}

// Decodes with the named encoding; false when no converter knows the name.
bool decodeWith(const char* encoding, const QByteArray& bytes, QString* out)
{
    // QStringDecoder is tried first; QTextCodec is the fallback for names that QStringDecoder does
    // not know.
    QStringDecoder decoder(encoding);
    if (decoder.isValid()) {
        *out = decoder.decode(bytes);
        return true;
    }
    if (QTextCodec* codec = QTextCodec::codecForName(encoding)) {
        *out = codec->toUnicode(bytes);
        return true;
    }
    return false;
}

// Whether the item names the character set of its 8-bit strings. Without
// one libpst falls back to ISO-8859-1, which turns every other code page
// (GBK above all) into mojibake; our own byte heuristic does better then.
bool declaresCharset(const pst_item* item)
{
    // Any one of these is enough: a non-empty body_charset, a positive internet_cpid or a positive
    // message_codepage.
    return item && ((item->body_charset.str && *item->body_charset.str) || item->internet_cpid > 0
                    || item->message_codepage > 0);
}

// A private copy of the bytes converted by libpst with the item's code page.
// Returns false when the item declares no character set or the copy could
// not be made.
template <typename Fn>
bool withLibpstConversion(pst_item* item, const pst_string& str, Fn&& use)
{
    if (!declaresCharset(item))
        return false;
    // The conversion runs on a strdup copy so the caller's str is left as it was; whatever buffer
    // copy.str holds after pst_convert_utf8 is the one freed below.
    char* dup = strdup(str.str);
    if (!dup)
        return false;
    pst_string copy;
    copy.is_utf8 = str.is_utf8;
    copy.str = dup;
    pst_convert_utf8(item, &copy);
    use(copy);
    std::free(copy.str);
    return true;
}

} // namespace

bool looksLikeGb18030(const char* bytes)
{
    if (!bytes)
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    const size_t n = std::strlen(bytes);
    auto lead = [](unsigned char b) { return b >= 0x81 && b <= 0xFE; };
    auto digit = [](unsigned char b) { return b >= '0' && b <= '9'; };
    size_t i = 0;
    int sequences = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            ++i;
        } else if (i + 3 < n && lead(p[i]) && digit(p[i + 1]) && lead(p[i + 2]) && digit(p[i + 3])) {
            sequences += 2;
            i += 4;
        } else if (i + 1 < n && lead(p[i]) && p[i + 1] >= 0x40 && p[i + 1] <= 0xFE && p[i + 1] != 0x7F) {
            sequences += 1;
            i += 2;
        } else {
            // One high byte that fits neither form rejects the whole string.
            return false;
        }
    }
    // Pure ASCII has no sequences and gives false, so such text goes on to Windows-1252.
    return sequences > 0;
}

QString guessEightBit(const pst_string& str)
{
    if (!str.str)
        return QString();
    const QByteArray bytes = bytesOf(str.str);
    // The is_utf8 flag is followed even when the bytes are invalid; lenient decoding puts
    // replacement characters in their place.
    if (str.is_utf8 == 1)
        return lenientUtf8(bytes);
    QString out;
    if (looksLikeGb18030(str.str) && decodeWith("GB18030", bytes, &out))
        return out;
    if (decodeWith("Windows-1252", bytes, &out))
        return out;
    return QString::fromLatin1(bytes);
}

QString decodeText(pst_item* item, const pst_string& str)
{
    if (!str.str)
        return QString();
    QString out;
    if (strictUtf8(bytesOf(str.str), &out))
        return out;
    // guessEightBit reads the converted copy, so that copy's is_utf8 flag decides between lenient
    // UTF-8 and the byte heuristic.
    if (item && withLibpstConversion(item, str, [&](const pst_string& converted) { out = guessEightBit(converted); }))
        return out;
    return guessEightBit(str);
}

QString decodeHtml(pst_item* item, const pst_string& str)
{
    if (!str.str)
        return QString();
    const QByteArray bytes = bytesOf(str.str);
    QString out;
    if (strictUtf8(bytes, &out))
        return out;
    bool converted = false;
    if (item) {
        withLibpstConversion(item, str, [&](const pst_string& c) {
            // The converted copy is accepted only if it is strict UTF-8; otherwise the charset
            // declared in the HTML decides.
            converted = c.str && strictUtf8(bytesOf(c.str), &out);
        });
    }
    if (converted)
        return out;

    mw::logInfo(QStringLiteral("utf8Decoder.hasError()"));
    QTextCodec* codec = QTextCodec::codecForHtml(bytes);
    if (!codec)
        return lenientUtf8(bytes);
    const QString name = QString::fromLatin1(codec->name()).toUpper();
    // GB18030 is a superset of GB2312 and GBK, so it also decodes characters that the declared
    // charset lacks.
    if (name.contains(QLatin1String("GB2312")) || name.contains(QLatin1String("GBK"))) {
        if (QTextCodec* gb = QTextCodec::codecForName("GB18030"))
            return gb->toUnicode(bytes);
    }
    // A declared or defaulted ISO-8859-1 is read as lenient UTF-8, the same as having no codec at
    // all.
    if (name == QLatin1String("ISO-8859-1"))
        return lenientUtf8(bytes);
    return codec->toUnicode(bytes);
}

qint64 filetimeToSeconds(const FILETIME* ft)
{
    if (!ft)
        return 0;
    const uint64_t ticks = (uint64_t(ft->dwHighDateTime) << 32) | uint64_t(ft->dwLowDateTime);
    // Ticks are 100 ns units since 1601-01-01; 11644473600 is the number of seconds from then to
    // 1970. For example, 116444736000000000 ticks give 11644473600 − 11644473600 = 0.
    return qint64(ticks / 10000000ULL) - 11644473600LL;
}

bool filetimeIsSet(const FILETIME* ft)
{
    constexpr uint64_t kOutlookNone = 0x0CB34557A3DD4000ULL;  // 4501-01-01 00:00 UTC
    if (!ft)
        return false;
    const uint64_t ticks = (uint64_t(ft->dwHighDateTime) << 32) | uint64_t(ft->dwLowDateTime);
    // Zero ticks, or ticks at or beyond kOutlookNone, count as not set.
    return ticks != 0 && ticks < kOutlookNone;
}

QString durationText(qint64 minutes, PstDurationUnits units)
{
    // For 1441 minutes: days 1, hours 0, rest 1, so NonZero gives "1 d 1 m" and FromLargest gives
    // "1 d 0 h 1 m". For 59 minutes, FromLargest gives only "59 m", because hours are forced only
    // when days are shown.
    const qint64 days = minutes / 1440;
    const qint64 hours = minutes % 1440 / 60;
    const qint64 rest = minutes % 60;
    const bool all = units == PstDurationUnits::FromLargest;
    QStringList parts;
    if (days != 0)
        parts << QCoreApplication::translate("PstDuration", "%1 d").arg(days);
    if (hours != 0 || (all && days != 0))
        parts << QCoreApplication::translate("PstDuration", "%1 h").arg(hours);
    // The parts.isEmpty() check makes 0 minutes read "0 m" rather than an empty string.
    if (rest != 0 || all || parts.isEmpty())
        parts << QCoreApplication::translate("PstDuration", "%1 m").arg(rest);
    return parts.join(QLatin1Char(' '));
}

QString dateText(qint64 seconds, const QString& format)
{
    return QLocale::system().toString(QDateTime::fromSecsSinceEpoch(seconds), format);
}

QString optionalDateText(qint64 seconds, const QString& format)
{
    return seconds ? dateText(seconds, format) : QString();
}

QString zoneText(int offsetSeconds)
{
    // For −12600 seconds: magnitude 12600, 3 hours and 30 minutes, giving "GMT-3:30". For 0 the
    // result is "GMT+0" and no minutes part is added.
    const int magnitude = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
    QString text = QStringLiteral("GMT%1%2")
                       .arg(offsetSeconds >= 0 ? QStringLiteral("+") : QStringLiteral("-"))
                       .arg(magnitude / 3600);
    const int minutes = (magnitude % 3600) / 60;
    if (minutes > 0)
        text += QStringLiteral(":%1").arg(minutes, 2, 10, QLatin1Char('0'));
    return text;
}

QString dateTextWithZone(qint64 seconds, const QString& format)
{
    const QDateTime dt = QDateTime::fromSecsSinceEpoch(seconds);
    // The offset is taken for that very moment, so daylight saving at that date is included.
    return QStringLiteral("%1 %2").arg(dateText(seconds, format), zoneText(dt.offsetFromUtc()));
}

QString filetimeText(const FILETIME* ft)
{
    if (!filetimeIsSet(ft))
        return QString();
    return dateText(filetimeToSeconds(ft), kDetailDateFormat);
}

QString cutText(const QString& text, qsizetype length)
{
    if (text.size() <= length)
        return text;
    qsizetype cut = length;
    // Only the second half is searched. With length 10, indices 10 down to 6 are checked, and the
    // break character found is itself left out of the result. If none is found, the cut stays at
    // length.
    for (qsizetype i = length; i > length / 2; --i) {
        if (text.at(i) == QLatin1Char('\n') || text.at(i) == QLatin1Char(' ')) {
            cut = i;
            break;
        }
    }
    // This drops a high surrogate left alone at the end, so the result never ends in half a
    // surrogate pair.
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut);
}
