/*
 * Converts loosely typed JSON values into text, doubles, integers, booleans and display ID lists.
 * The readers look at the JSON type first and convert what that type can express; the rest comes
 * back as an empty optional, or as false from boolValue. Text and integer results try exactInteger
 * before falling back to a double, so large whole numbers keep their last digits.
 */
#include "DidadivuApp/control/host/HostEventValues.h"

#include <QJsonArray>
#include <QLocale>
#include <QRegularExpression>
#include <QVariant>

#include <cmath>
#include <limits>

#include "Support/NumericCast.h"

namespace DidadivuApp::Host {

namespace {

// The JSON number as an exact 64-bit integer when it is one.
std::optional<qint64> exactInteger(const QJsonValue& value) {
    // QJsonValue hands over a number it stores as an integer as LongLong. 9007199254740993 stays
    // exact this way; as a double it would end in 2.
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong) return variant.toLongLong();
    return std::nullopt;
}

}  // namespace

std::optional<QString> stringValue(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String: return value.toString();
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QJsonValue::Double: {
        if (auto integer = exactInteger(value)) return QString::number(*integer);
        const double number = value.toDouble();
        // A whole number held as a double is written in plain digits, since the 'g' format below
        // may choose an exponent for it.
        if (Support::isWholeIn<qint64>(number)) return QString::number(static_cast<qint64>(number));
        return QString::number(number, 'g', QLocale::FloatingPointShortest);
    }
    default: return std::nullopt;
    }
}

std::optional<double> doubleValue(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Bool: return value.toBool() ? 1.0 : 0.0;
    case QJsonValue::Double: return value.toDouble();
    case QJsonValue::String: {
        static const QRegularExpression decimal(
            QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
        const QString text = value.toString();
        if (!decimal.match(text).hasMatch()) return std::nullopt;
        bool ok = false;
        const double number = text.toDouble(&ok);
        // "1e999" fits the pattern but not a double, so it gives no value rather than infinity.
        if (!ok || !std::isfinite(number)) return std::nullopt;
        return number;
    }
    default: return std::nullopt;
    }
}

std::optional<std::int64_t> intValue(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Bool: return value.toBool() ? 1 : 0;
    case QJsonValue::Double:
        // Must come before the double path, which rounds integers beyond 2^53.
        if (auto integer = exactInteger(value)) return *integer;
        // A fraction is cut toward zero (2.9 gives 2, -2.9 gives -2).
        return Support::checkedIntegral<std::int64_t>(value.toDouble());
    case QJsonValue::String: {
        // Text is stricter than a number here: "2.9" gives nothing, while the number 2.9 gives 2.
        static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
        const QString text = value.toString();
        if (!integer.match(text).hasMatch()) return std::nullopt;
        bool ok = false;
        const qlonglong number = text.toLongLong(&ok);
        // Fails for digits outside the 64-bit range, such as "9223372036854775808".
        if (!ok) return std::nullopt;
        return number;
    }
    default: return std::nullopt;
    }
}

bool boolValue(const QJsonValue& value) {
    if (value.isBool()) return value.toBool();
    if (value.isString()) return value.toString() == QLatin1String("true");
    return false;
}

// A text is read leniently, an array strictly: "1, x,3" gives 1 and 3, but one bad element voids
// the whole array. An empty text gives an empty list, not an empty optional. Order and duplicates
// are kept.
std::optional<QList<std::uint32_t>> displayIDsValue(const QJsonValue& value) {
    if (value.isString()) {
        static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
        QList<std::uint32_t> ids;
        const auto pieces = value.toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (QString piece : pieces) {
            while (!piece.isEmpty() && (piece.front() == QLatin1Char(' ') || piece.front() == QLatin1Char('\t'))) {
                piece.remove(0, 1);
            }
            while (!piece.isEmpty() && (piece.back() == QLatin1Char(' ') || piece.back() == QLatin1Char('\t'))) {
                piece.chop(1);
            }
            if (!digits.match(piece).hasMatch()) continue;
            bool ok = false;
            const qulonglong number = piece.toULongLong(&ok);
            // The 64-bit parse lets 4294967296 be recognised as too large and skipped instead of
            // wrapping to 0.
            if (!ok || number > std::numeric_limits<std::uint32_t>::max()) continue;
            ids.append(static_cast<std::uint32_t>(number));
        }
        return ids;
    }
    if (value.isArray()) {
        QList<std::uint32_t> ids;
        for (const QJsonValue element : value.toArray()) {
            if (!element.isDouble()) return std::nullopt;
            const double number = element.toDouble();
            if (!Support::isWholeIn<std::uint32_t>(number)) return std::nullopt;
            ids.append(static_cast<std::uint32_t>(number));
        }
        return ids;
    }
    return std::nullopt;
}

}  // namespace DidadivuApp::Host
