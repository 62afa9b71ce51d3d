/*
 * Defines only the QR validator base's constructor, which hands the parent to QObject.
 */
#include "validation/QrValidator.h"

QrValidator::QrValidator(QObject* parent)
    : QObject(parent)
{
}
