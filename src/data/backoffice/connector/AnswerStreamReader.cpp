#include "data/backoffice/connector/AnswerStreamReader.h"

#include <QJsonDocument>
#include <QPair>

#include <nlohmann/json.hpp>

#include <iterator>
#include <utility>

namespace tulvan {

namespace {

// Walks the text for the streaming parser and leaves, in reach, the end of
// what the parser has taken so far: at the parser's call for a bracket or a
// brace, that is just past it.
class TrackedChars
{
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackedChars(const char* at, const char** reach) : m_at(at), m_reach(reach) {}
    reference operator*() const { return *m_at; }
    TrackedChars& operator++()
    {
        ++m_at;
        if (m_reach)
            *m_reach = m_at;
        return *this;
    }
    TrackedChars operator++(int)
    {
        TrackedChars before = *this;
        ++*this;
        return before;
    }
    bool operator==(const TrackedChars& other) const { return m_at == other.m_at; }
    bool operator!=(const TrackedChars& other) const { return m_at != other.m_at; }

private:
    const char* m_at;
    const char** m_reach;
};

using Json = nlohmann::json;

// The streaming parser's events: finds the chosen arrays among the top-level
// members, has Qt read each of their elements on its own and notes where the
// arrays' contents lie, to be cut out of the rest.
class ElementFinder : public nlohmann::json_sax<Json>
{
public:
    ElementFinder(const QByteArray& text, const QVector<AnswerStreamReader::ArrayMember>& members)
        : m_text(text), m_members(members), m_reach(text.constData())
    {
    }

    const char** reach() { return &m_reach; }
    bool notAnObject() const { return m_notAnObject; }
    // Where the chosen arrays' contents lie in the text: [first, second).
    const QVector<QPair<int, int>>& cuts() const { return m_cuts; }

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t& text) override
    {
        // Qt refuses a number whose value it cannot hold (one that rounds
        // down to zero, among others); the parser takes it.
        QByteArray number = QByteArray::fromStdString(text);
        for (char& c : number) {
            // The parser writes the locale's decimal point.
            if (!(c >= '0' && c <= '9') && c != '-' && c != '+' && c != 'e' && c != 'E')
                c = '.';
        }
        bool ok = false;
        number.toDouble(&ok);
        return ok && scalar();
    }
    bool string(string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override
    {
        if (!enter())
            return false;
        if (m_streaming && m_depth == 3)
            m_elementStart = offset() - 1;
        return true;
    }

    bool key(string_t& name) override
    {
        if (m_depth != 1)
            return true;
        m_member = -1;
        for (int i = 0; i < m_members.size(); ++i) {
            const QByteArray& wanted = m_members.at(i).name;
            if (QByteArray::fromRawData(name.data(), int(name.size())) == wanted) {
                m_member = i;
                m_members.at(i).begin();
                break;
            }
        }
        return true;
    }

    bool end_object() override
    {
        if (m_streaming && m_depth == 3) {
            QJsonParseError error;
            const QJsonDocument element = QJsonDocument::fromJson(
                    QByteArray::fromRawData(m_text.constData() + m_elementStart, offset() - m_elementStart),
                    &error);
            if (error.error != QJsonParseError::NoError)
                return false;
            m_members.at(m_member).element(element.object());
        }
        --m_depth;
        return true;
    }

    bool start_array(std::size_t) override
    {
        if (!enter())
            return false;
        if (m_depth == 1) {
            m_notAnObject = true;
            return false;
        }
        if (m_depth == 2 && m_member >= 0) {
            m_streaming = true;
            m_contentStart = offset();
        } else if (m_streaming && m_depth == 3) {
            handEmptyElement();
        }
        return true;
    }

    bool end_array() override
    {
        if (m_streaming && m_depth == 2) {
            m_streaming = false;
            m_cuts.append(qMakePair(m_contentStart, offset() - 1));
        }
        --m_depth;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override
    {
        return false;
    }

private:
    int offset() const { return int(m_reach - m_text.constData()); }

    bool enter()
    {
        return ++m_depth <= AnswerStreamReader::MaxNesting;
    }

    bool scalar()
    {
        if (m_depth == 0) {
            m_notAnObject = true;
            return false;
        }
        if (m_streaming && m_depth == 2)
            handEmptyElement();
        return true;
    }

    // An element that is no object reads as an empty one.
    void handEmptyElement() { m_members.at(m_member).element(QJsonObject()); }

    const QByteArray& m_text;
    const QVector<AnswerStreamReader::ArrayMember>& m_members;
    const char* m_reach;
    int m_depth = 0;
    // The chosen member whose value comes next or is being read, -1 for none.
    int m_member = -1;
    bool m_streaming = false;
    bool m_notAnObject = false;
    int m_elementStart = 0;
    int m_contentStart = 0;
    QVector<QPair<int, int>> m_cuts;
};

} // namespace

AnswerStreamReader::AnswerStreamReader(QVector<ArrayMember> members) : m_members(std::move(members)) {}

AnswerStreamReader::Result AnswerStreamReader::read(const QByteArray& text, QJsonObject* rest) const
{
    *rest = QJsonObject();
    ElementFinder finder(text, m_members);
    const TrackedChars begin(text.constData(), finder.reach());
    const TrackedChars end(text.constData() + text.size(), nullptr);
    if (!Json::sax_parse(begin, end, &finder)) {
        // A top level that is no object gives no answer, whatever follows.
        return finder.notAnObject() ? Result::NotAnObject : Result::Refused;
    }

    // The rest: the text without the arrays' contents, as small as the
    // answer's other members.
    QByteArray restText;
    if (finder.cuts().isEmpty()) {
        restText = text;
    } else {
        int cut = 0;
        for (const auto& range : finder.cuts())
            cut += range.second - range.first;
        restText.reserve(text.size() - cut);
        int from = 0;
        for (const auto& range : finder.cuts()) {
            restText.append(text.constData() + from, range.first - from);
            from = range.second;
        }
        restText.append(text.constData() + from, text.size() - from);
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(restText, &error);
    if (error.error != QJsonParseError::NoError)
        return Result::Refused;
    *rest = document.object();
    return Result::Read;
}

} // namespace tulvan
