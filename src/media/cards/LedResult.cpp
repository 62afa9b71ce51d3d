/*
 * Stores the four flags given at construction unchanged and writes each under its colour key.
 * There is no other state or check.
 */
#include "media/cards/LedResult.h"

LedResult::LedResult(bool red, bool green, bool blue, bool yellow)
    : m_red(red)
    , m_green(green)
    , m_blue(blue)
    , m_yellow(yellow)
{
}

QJsonObject LedResult::toJson() const
{
    return QJsonObject{
        {QStringLiteral("red"), m_red},
        {QStringLiteral("green"), m_green},
        {QStringLiteral("blue"), m_blue},
        {QStringLiteral("yellow"), m_yellow},
    };
}
