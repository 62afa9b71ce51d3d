#pragma once

#include <QJsonObject>

// Pattern of the card reader's four LEDs for one result; its JSON form is the
// payload of the reader's LED request. Every pattern names all four LEDs.
class LedResult
{
public:
    LedResult(bool red, bool green, bool blue, bool yellow);

    bool red() const { return m_red; }
    bool green() const { return m_green; }
    bool blue() const { return m_blue; }
    bool yellow() const { return m_yellow; }

    // {"red", "green", "blue", "yellow"}: true lights the LED.
    QJsonObject toJson() const;

private:
    bool m_red;
    bool m_green;
    bool m_blue;
    bool m_yellow;
};
