/*
 * Defines each format namespace's identity constants: the exact template text a document must
 * carry and, for the three formats that check an info-record version, the versions accepted.
 */
#include "media/cards/CardFormats.h"

const QString VornDes_v2::FormatIdentity::MyTemplate = QStringLiteral("VornDESv2");
const QList<int> VornDes_v2::FormatIdentity::SupportedVersions = {1};

const QString VornDes_v3::FormatIdentity::MyTemplate = QStringLiteral("VornDESv3");
const QList<int> VornDes_v3::FormatIdentity::SupportedVersions = {1};

const QString VornDESv4::FormatIdentity::MyTemplate = QStringLiteral("VornDESv4");

const QString VornLUC::FormatIdentity::MyTemplate = QStringLiteral("VornLUC");
const QList<int> VornLUC::FormatIdentity::SupportedVersions = {1};

const QString VornLUCv2::FormatIdentity::MyTemplate = QStringLiteral("VornLUCv2");

// This template text is the only one of the six without the Vorn prefix.
const QString VornEMV::FormatIdentity::MyTemplate = QStringLiteral("EMV");
