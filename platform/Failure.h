#pragma once

#include <QString>

#include <exception>
#include <string>

namespace platform {

// A failure of a platform operation, as the program's handlers see it: an error number (the
// numbers the program tests for, such as 70 "permission denied", 76 "path not found" or 20476
// "too many files for the dialog") and a description shown unchanged to the user.
class Failure : public std::exception
{
public:
    explicit Failure(QString description, int number = 0)
        : m_description(std::move(description)), m_number(number), m_what(m_description.toStdString())
    {}

    const QString& description() const { return m_description; }
    int number() const { return m_number; }
    const char* what() const noexcept override { return m_what.c_str(); }

    static constexpr int PermissionDenied = 70;
    static constexpr int PathNotFound = 76;
    static constexpr int TooManyFilesSelected = 20476;
    static constexpr int Overflow = 6;

private:
    QString m_description;
    int m_number;
    std::string m_what;
};

} // namespace platform
