/*
 * Turns an environment variable into a list: ListSetting reads it, and ListItems cuts it at commas
 * with SplitFields, trims spaces and tabs from each field and drops fields that are all blank.
 */
#include "platform/posix/list_setting.h"

#include <QByteArray>
#include <QtGlobal>

namespace posix {

std::vector<std::string> SplitFields(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = text.find(separator, begin);
        // With no separator left, the rest is the last field, so "a,,b," gives "a", "", "b" and
        // "".
        parts.emplace_back(text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
        if (end == std::string_view::npos)
            return parts;
        begin = end + 1;
    }
}

std::vector<std::string> ListItems(std::string_view text)
{
    std::vector<std::string> items;
    for (const std::string& field : SplitFields(text, ',')) {
        const auto first = field.find_first_not_of(" \t");
        if (first != std::string::npos)
            items.push_back(field.substr(first, field.find_last_not_of(" \t") - first + 1));
    }
    return items;
}

std::optional<std::vector<std::string>> ListSetting(const char* name)
{
    // qgetenv reads the environment under Qt's lock, which qputenv in the tests also takes.
    const QByteArray value = qgetenv(name);
    if (value.isNull())
        return std::nullopt;
    return ListItems(value.toStdString());
}

}  // namespace posix
