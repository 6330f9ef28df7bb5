/*
 * Turns a list of trusted devices into JSON text and back. Encoding builds one object per device
 * and writes its dates through formatDate. Decoding checks the structure from the top level down
 * to the fields of each device, and sends date texts through parseDate. The first problem found
 * throws DecodeError, so one bad device rejects the entire text and no partial list is returned.
 */
#include "DidadivuApp/control/trust/TrustedDevicesFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

namespace DidadivuApp::Trust {

namespace {

QJsonObject encodeDevice(const TrustedDevice& device) {
    QJsonObject object;
    object.insert(QStringLiteral("addedAt"), TrustedDevicesFile::formatDate(device.addedAt));
    object.insert(QStringLiteral("blocked"), device.blocked);
    object.insert(QStringLiteral("fingerprint"), device.fingerprint);
    object.insert(QStringLiteral("id"), device.id);
    // The key is written even without a date, as an explicit null; decodeDevice reads null and an
    // absent key alike.
    object.insert(QStringLiteral("lastConnectedAt"),
                  device.lastConnectedAt ? QJsonValue(TrustedDevicesFile::formatDate(*device.lastConnectedAt))
                                         : QJsonValue(QJsonValue::Null));
    object.insert(QStringLiteral("name"), device.name);
    return object;
}

// Being noreturn, it lets callers use an iterator or optional straight after the check that calls
// it, without an else branch.
[[noreturn]] void fail(const QString& text) { throw TrustedDevicesFile::DecodeError(text.toStdString()); }

// The index serves only the error text, for example: devices[2]: missing key "id".
QString requiredString(const QJsonObject& object, const QString& key, qsizetype index) {
    const auto it = object.constFind(key);
    if (it == object.constEnd()) fail(QStringLiteral("devices[%1]: missing key \"%2\"").arg(index).arg(key));
    if (!it->isString()) fail(QStringLiteral("devices[%1]: \"%2\" is not a string").arg(index).arg(key));
    return it->toString();
}

QDateTime requiredDate(const QString& text) {
    auto date = TrustedDevicesFile::parseDate(text);
    if (!date) fail(QStringLiteral("Invalid ISO8601 date: ") + text);
    return *date;
}

TrustedDevice decodeDevice(const QJsonValue& value, qsizetype index) {
    if (!value.isObject()) fail(QStringLiteral("devices[%1] is not an object").arg(index));
    const QJsonObject object = value.toObject();
    TrustedDevice device;
    device.addedAt = requiredDate(requiredString(object, QStringLiteral("addedAt"), index));
    // There is no default for this flag: if it is absent or not a boolean, decoding fails, so a
    // damaged entry is not read as an unblocked device.
    const auto blocked = object.constFind(QStringLiteral("blocked"));
    if (blocked == object.constEnd()) fail(QStringLiteral("devices[%1]: missing key \"blocked\"").arg(index));
    if (!blocked->isBool()) fail(QStringLiteral("devices[%1]: \"blocked\" is not a boolean").arg(index));
    device.blocked = blocked->toBool();
    device.fingerprint = requiredString(object, QStringLiteral("fingerprint"), index);
    device.id = requiredString(object, QStringLiteral("id"), index);
    const auto last = object.constFind(QStringLiteral("lastConnectedAt"));
    // An absent key and null both leave the optional empty; any other value must be a string
    // holding a valid date.
    if (last != object.constEnd() && !last->isNull()) {
        if (!last->isString()) fail(QStringLiteral("devices[%1]: \"lastConnectedAt\" is not a string").arg(index));
        device.lastConnectedAt = requiredDate(last->toString());
    }
    device.name = requiredString(object, QStringLiteral("name"), index);
    return device;
}

}  // namespace

QByteArray TrustedDevicesFile::encode() const {
    QJsonArray array;
    for (const auto& device : devices) array.append(encodeDevice(device));
    QJsonObject top;
    top.insert(QStringLiteral("devices"), array);
    // QJsonObject keeps its keys sorted, so the text has them in order.
    return QJsonDocument(top).toJson(QJsonDocument::Indented);
}

TrustedDevicesFile TrustedDevicesFile::decode(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Checked before the shape, because a failed parse gives a null document, which would
    // otherwise be reported as a top level that is not an object.
    if (error.error != QJsonParseError::NoError)
        fail(QStringLiteral("invalid JSON at offset %1: %2").arg(error.offset).arg(error.errorString()));
    if (!document.isObject()) fail(QStringLiteral("the top level is not an object"));
    const QJsonObject top = document.object();
    const auto devices = top.constFind(QStringLiteral("devices"));
    if (devices == top.constEnd()) fail(QStringLiteral("missing key \"devices\""));
    if (!devices->isArray()) fail(QStringLiteral("\"devices\" is not an array"));
    TrustedDevicesFile file;
    const QJsonArray array = devices->toArray();
    // The array order is kept. Keys that decodeDevice does not look up are ignored, so they are
    // gone when the list is encoded again.
    for (qsizetype i = 0; i < array.size(); ++i) file.devices.append(decodeDevice(array.at(i), i));
    return file;
}

QString TrustedDevicesFile::formatDate(const QDateTime& date) {
    // The conversion to UTC has to come first because the Z is appended as plain text:
    // 12:29:13.900 at +02:00 becomes 10:29:13Z.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) + QLatin1Char('Z');
}

std::optional<QDateTime> TrustedDevicesFile::parseDate(const QString& text) {
    // Both patterns have eight groups; the empty seventh group in the second keeps the zone in
    // group 8 for either match. \z, unlike $, also refuses a trailing newline.
    static const QRegularExpression withFraction(QStringLiteral(
        R"(^([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})\.([0-9]+)(Z|[+-][0-9]{2}:[0-9]{2})\z)"));
    static const QRegularExpression withoutFraction(QStringLiteral(
        R"(^([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})()(Z|[+-][0-9]{2}:[0-9]{2})\z)"));
    QRegularExpressionMatch match = withFraction.match(text);
    if (!match.hasMatch()) match = withoutFraction.match(text);
    if (!match.hasMatch()) return std::nullopt;

    const auto number = [&](int group) { return match.captured(group).toInt(); };
    const QDate day(number(1), number(2), number(3));
    const QString fraction = match.captured(7);
    // Pads or cuts the fraction to three digits: "5" becomes "500", "05" becomes "050" (50 ms),
    // and "123456" is cut to 123.
    const int milliseconds = fraction.isEmpty() ? 0 : (fraction + QStringLiteral("00")).left(3).toInt();
    const QTime time(number(4), number(5), number(6), milliseconds);
    // The patterns check only digit counts, so texts such as 2026-02-30 or hour 24 get this far
    // and are refused here.
    if (!day.isValid() || !time.isValid()) return std::nullopt;

    int offsetSeconds = 0;
    const QString zone = match.captured(8);
    if (zone != QLatin1String("Z")) {
        // The zone is a sign followed by hh:mm, so hours start at index 1 and minutes at 4.
        // "-05:30" gives -(5 * 60 + 30) * 60 = -19800 seconds.
        const int hours = zone.mid(1, 2).toInt();
        const int minutes = zone.mid(4, 2).toInt();
        if (hours > 23 || minutes > 59) return std::nullopt;
        offsetSeconds = (hours * 60 + minutes) * 60 * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    // The offset is how far local time is ahead of UTC, so 12:00 at +02:00 comes back as 10:00
    // UTC.
    return QDateTime(day, time, Qt::OffsetFromUTC, offsetSeconds).toUTC();
}

}  // namespace DidadivuApp::Trust
