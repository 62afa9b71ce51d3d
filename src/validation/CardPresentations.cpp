#include "validation/CardPresentations.h"

bool CardPresentations::transactionRuns(const QString& uid, bool writePending) const
{
    return writePending || m_documentsInFlight.value(uid) > 0;
}

CardPresentations::Verdict CardPresentations::found(const QString& uid, bool writePending)
{
    if (uid.isEmpty())
        return Verdict::Admitted;
    if (transactionRuns(uid, writePending)) {
        m_ignoredPresentation = uid;
        return Verdict::IgnoredNewlySeen;
    }
    // A new presentation: whatever was ignored before has had its document.
    m_ignoredPresentation.clear();
    return Verdict::Admitted;
}

CardPresentations::Verdict CardPresentations::document(const QString& uid, bool writePending)
{
    if (uid.isEmpty())
        return Verdict::Admitted;
    if (uid == m_ignoredPresentation) {
        m_ignoredPresentation.clear();
        return Verdict::IgnoredFollowUp;
    }
    if (transactionRuns(uid, writePending))
        return Verdict::IgnoredNewlySeen;
    ++m_documentsInFlight[uid];
    return Verdict::Admitted;
}

void CardPresentations::documentDone(const QString& uid)
{
    const auto inFlight = m_documentsInFlight.find(uid);
    if (inFlight == m_documentsInFlight.end())
        return;
    if (--inFlight.value() <= 0)
        m_documentsInFlight.erase(inFlight);
}
