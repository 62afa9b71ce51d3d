#pragma once

#include "runtime/JsonText.h"

#include <QJsonDocument>
#include <QString>

#include <utility>

// A member of a document whose value, with its compact text, is made again
// only when what it is made of (its source) differs from last time.
template <typename Source>
class CachedJsonMember
{
public:
    explicit CachedJsonMember(const QString& key) { m_member.key = key; }

    // The member for this source; `make` gives its value (an object or an
    // array) when the source changed. Sets *changed when it did.
    template <typename Make>
    const manager::JsonMemberText& get(const Source& source, Make&& make, bool* changed)
    {
        if (!m_made || !(source == m_source)) {
            m_source = source;
            m_member.value = std::forward<Make>(make)();
            m_member.text = manager::jsonText(m_member.value, QJsonDocument::Compact);
            m_made = true;
            *changed = true;
        }
        return m_member;
    }

private:
    Source m_source{};
    manager::JsonMemberText m_member;
    bool m_made = false;
};
