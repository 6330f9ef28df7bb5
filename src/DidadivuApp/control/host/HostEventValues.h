#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

// The values of the host's event lines as the application reads them. An
// absent member is QJsonValue::Undefined.
namespace DidadivuApp::Host {

// A text as it is, a number as its decimal text, a boolean as "1" or "0".
std::optional<QString> stringValue(const QJsonValue& value);
std::optional<double> doubleValue(const QJsonValue& value);
std::optional<std::int64_t> intValue(const QJsonValue& value);
// The boolean rule: a JSON boolean, or the exact string "true".
bool boolValue(const QJsonValue& value);
// "display_ids": a comma list or an array of unsigned 32-bit numbers.
std::optional<QList<std::uint32_t>> displayIDsValue(const QJsonValue& value);

}  // namespace DidadivuApp::Host
