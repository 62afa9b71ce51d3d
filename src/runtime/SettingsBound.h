#pragma once

#include "runtime/Settings.h"

namespace manager {

// A value made from settings (topic names, mostly) and kept until the settings
// may have changed, which moves manager::Settings::generation(): the same value
// as making it again at every use, without the string work per message.
// Belongs to one thread, like the Configuration view it is made from.
template <typename T>
class SettingsBound
{
public:
    template <typename Make>
    const T& get(Make&& make) const
    {
        // Read before making: a change while making leaves the older
        // generation stored, so the next use makes the value again.
        const quint64 generation = Settings::generation();
        if (generation != m_generation) {
            m_value = make();
            m_generation = generation;
        }
        return m_value;
    }

private:
    mutable T m_value{};
    // Generations start at 1: 0 is "never made".
    mutable quint64 m_generation = 0;
};

} // namespace manager
