#include "media/qr/QrTicket.h"

namespace {
// Registered at load time so that queued signals carrying tickets work in
// every program that links the QR formats.
const int kMetaTypeId = qRegisterMetaType<std::shared_ptr<QrTicket>>("qrticket_ptr");
} // namespace

QrTicket::QrTicket(const char* typeName)
    : m_typeName(QString::fromLatin1(typeName))
{
}

QrTicket::~QrTicket() = default;

bool QrTicket::isEmpty() const
{
    return true;
}

QString QrTicket::toString() const
{
    return QString();
}

int QrTicket::id() const
{
    return 0;
}

QString QrTicket::getQrType() const
{
    return m_typeName;
}
