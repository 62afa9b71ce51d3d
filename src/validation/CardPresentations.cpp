#include "validation/CardPresentations.h"

namespace {

void releaseDocumentInFlight(QHash<QString, int>& inFlight, const QString& key)
{
    const auto found = inFlight.find(key);
    if (found == inFlight.end())
        return;
    if (--found.value() <= 0)
        inFlight.erase(found);
}

} // namespace

bool CardPresentations::transactionRuns(const CardIdentity& card, bool writeHoldsCard) const
{
    return writeHoldsCard || m_documentsInFlight.value(card.uid) > 0
        || (card.emvToken && m_tokensInFlight.value(*card.emvToken) > 0);
}

CardPresentations::Verdict CardPresentations::found(const CardIdentity& card, bool writeHoldsCard)
{
    if (transactionRuns(card, writeHoldsCard)) {
        m_ignoredPresentation = card.uid;
        return Verdict::IgnoredNewlySeen;
    }
    // A new presentation: whatever was ignored before has had its document.
    m_ignoredPresentation.reset();
    return Verdict::Admitted;
}

CardPresentations::Verdict CardPresentations::document(const CardIdentity& card,
                                                       bool writeHoldsCard)
{
    if (m_ignoredPresentation == card.uid) {
        m_ignoredPresentation.reset();
        return Verdict::IgnoredFollowUp;
    }
    if (transactionRuns(card, writeHoldsCard))
        return Verdict::IgnoredNewlySeen;
    ++m_documentsInFlight[card.uid];
    if (card.emvToken)
        ++m_tokensInFlight[*card.emvToken];
    return Verdict::Admitted;
}

void CardPresentations::documentDone(const CardIdentity& card)
{
    releaseDocumentInFlight(m_documentsInFlight, card.uid);
    if (card.emvToken)
        releaseDocumentInFlight(m_tokensInFlight, *card.emvToken);
}
