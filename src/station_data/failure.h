// The one error type of the station data and sync layers: a readable description for the operator.
#pragma once

#include <QString>
#include <stdexcept>

class Failure : public std::runtime_error {
public:
    explicit Failure(const QString& text) : std::runtime_error(text.toStdString()), text_(text) {}
    const QString& text() const noexcept { return text_; }

private:
    QString text_;
};

// The operator's text of any exception: a Failure's own text, else what() as UTF-8.
inline QString failure_text(const std::exception& e)
{
    if (const auto* f = dynamic_cast<const Failure*>(&e))
        return f->text();
    return QString::fromUtf8(e.what());
}
