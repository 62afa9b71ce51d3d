#pragma once

#include <QList>
#include <QString>

// Identity constants of the six card formats. Each format class derives
// from its namespace's FormatIdentity, so the constants read as
// VornLUC::Card::MyTemplate and VornLUC::Card::SupportedVersions. They live
// together in one translation unit: built before main, in a fixed order.
//
// MyTemplate is compared with a document's "template" exactly and
// case-sensitively. SupportedVersions (only where a format has one) lists the
// info-record versions the validation accepts.

namespace VornDes_v2 {
struct FormatIdentity
{
    static const QString MyTemplate;          // "VornDESv2"
    static const QList<int> SupportedVersions; // {1}
};
}

namespace VornDes_v3 {
struct FormatIdentity
{
    static const QString MyTemplate;          // "VornDESv3"
    static const QList<int> SupportedVersions; // {1}
};
}

namespace VornDESv4 {
struct FormatIdentity
{
    static const QString MyTemplate; // "VornDESv4"
};
}

namespace VornLUC {
struct FormatIdentity
{
    static const QString MyTemplate;          // "VornLUC"
    static const QList<int> SupportedVersions; // {1}
};
}

namespace VornLUCv2 {
struct FormatIdentity
{
    static const QString MyTemplate; // "VornLUCv2"
};
}

namespace VornEMV {
struct FormatIdentity
{
    static const QString MyTemplate; // "EMV"
};
}
