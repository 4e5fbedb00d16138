// UTF-8 texts to and from the toolkit's strings.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace qs::app {

inline QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string U(const QString& text) {
    return text.toUtf8().toStdString();
}

} // namespace qs::app
