#include "dbservice/CustomerDB.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

namespace {

const char* const kTag = "[db::customer] ";

const QString kCreateTable = QStringLiteral(
        "CREATE TABLE IF NOT EXISTS customers ("
        "id BIG INT, uuid CHAR(36), smartCardUuid CHAR(36), type VARCHAR(64), name VARCHAR(64), "
        "surname VARCHAR(64), email VARCHAR(64), mobile VARCHAR(64), image VARCHAR(64), "
        "accountCreationDate UNSIGNED BIG INT, lastAccessTime UNSIGNED BIG INT, "
        "PRIMARY KEY (id, smartCardUuid))");
// Card lookups run on every card presented; without the index they would
// scan the whole table.
const QString kCreateCardIndex = QStringLiteral(
        "CREATE INDEX IF NOT EXISTS customers_smartCardUuid ON customers (smartCardUuid)");

// Columns in table order, as "SELECT *" yields them.
enum Column { Id, Uuid, SmartCardUuid, Type, Name, Surname, Email, Mobile, Image, AccountCreationDate, LastAccessTime };

// Times are kept in whole seconds since the epoch.
QVariant toSeconds(const QDateTime& time)
{
    if (!time.isValid())
        return QVariant(QVariant::LongLong);
    return time.toMSecsSinceEpoch() / 1000;
}

QDateTime fromSeconds(const QVariant& seconds)
{
    if (seconds.isNull())
        return QDateTime();
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(seconds.toULongLong()) * 1000);
}

// A customer without a card is stored with an empty card UUID, never NULL:
// SQLite treats NULLs in a primary key as distinct, so every new insert of
// that customer would add a row instead of replacing it.
QString cardKey(const QString& cardId)
{
    return cardId.isNull() ? QString(QLatin1String("")) : cardId;
}

} // namespace

CustomerDB::CustomerDB(const QString& path, QObject* parent)
    : QObject(parent)
    , m_database(path)
    , m_photoFolder(QDir(QFileInfo(path).absolutePath()).filePath(QString::fromLatin1(PhotoFolderName)))
{
    create();
}

QSqlDatabase CustomerDB::database()
{
    return m_database.database();
}

void CustomerDB::create()
{
    QSqlQuery query(database());
    for (const QString& statement : {kCreateTable, kCreateCardIndex}) {
        qDebug().noquote().nospace() << kTag << "Executing query : " << statement;
        if (!query.exec(statement)) {
            qCritical().noquote().nospace() << kTag << "ERROR: Could not create table : " << query.lastError().text();
            return;
        }
    }
}

void CustomerDB::write(QSqlQuery& query, const QString& statement)
{
    const bool ok = query.exec();
    // A statement that never got prepared (no open connection) has no
    // executed text of its own.
    QString text = query.executedQuery();
    if (text.isEmpty())
        text = statement;
    qDebug().noquote().nospace() << kTag << "Executed query : " << text;
    if (!ok) {
        qCritical().noquote().nospace() << kTag << "ERROR: Could not execute query : " << text;
        qCritical().noquote().nospace() << kTag << "ERROR: " << query.lastError().text();
    }
}

void CustomerDB::insert(tulvan::Customer::Ptr customer)
{
    if (!customer)
        return;
    const QString statement = QStringLiteral(
            "INSERT OR REPLACE INTO customers (id, uuid, smartCardUuid, type, name, surname, email, mobile, image, "
            "accountCreationDate, lastAccessTime) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    QSqlQuery query(database());
    query.prepare(statement);
    query.addBindValue(customer->id());
    query.addBindValue(customer->uuid());
    query.addBindValue(cardKey(customer->smartCardUuid()));
    query.addBindValue(customer->type());
    query.addBindValue(customer->firstname());
    query.addBindValue(customer->lastname());
    query.addBindValue(customer->email());
    query.addBindValue(customer->mobile());
    query.addBindValue(customer->image());
    query.addBindValue(toSeconds(customer->accountCreationDate()));
    // The row's last access is the moment it was stored, not the record's own.
    query.addBindValue(toSeconds(QDateTime::currentDateTime()));
    write(query, statement);
}

tulvan::Customer::Ptr CustomerDB::find(int customerId)
{
    const tulvan::Customer::Ptr customer = findOne(QStringLiteral("id"), customerId);
    if (!customer)
        qDebug().noquote().nospace() << kTag << "Requested customer ID not found : " << customerId;
    return customer;
}

tulvan::Customer::Ptr CustomerDB::find(QString cardId)
{
    // Customers without a card are stored under the empty card UUID; no
    // card is looked up by it.
    const tulvan::Customer::Ptr customer =
            cardId.isEmpty() ? tulvan::Customer::Ptr() : findOne(QStringLiteral("smartCardUuid"), cardId);
    if (!customer)
        qDebug().noquote().nospace() << kTag << "Requested customer not found for cardId : " << cardId;
    return customer;
}

tulvan::Customer::Ptr CustomerDB::findOne(const QString& column, const QVariant& value)
{
    const QString statement = QStringLiteral("SELECT * FROM customers WHERE %1 = ?").arg(column);
    QSqlQuery query(database());
    query.setForwardOnly(true);
    query.prepare(statement);
    query.addBindValue(value);
    qDebug().noquote().nospace() << kTag << "Executing query : " << statement;
    if (!query.exec()) {
        qCritical().noquote().nospace() << kTag << "ERROR: Could not execute query : " << query.lastError().text();
        return {};
    }
    if (!query.next())
        return {};
    auto customer = tulvan::Customer::Ptr::create();
    customer->setId(query.value(Id).toInt());
    customer->setUuid(query.value(Uuid).toString());
    customer->setSmartCardUuid(query.value(SmartCardUuid).toString());
    customer->setType(query.value(Type).toString());
    customer->setFirstname(query.value(Name).toString());
    customer->setLastname(query.value(Surname).toString());
    customer->setEmail(query.value(Email).toString());
    customer->setMobile(query.value(Mobile).toString());
    customer->setImage(query.value(Image).toString());
    customer->setAccountCreationDate(fromSeconds(query.value(AccountCreationDate)));
    customer->setLastAccessTime(fromSeconds(query.value(LastAccessTime)));
    return customer;
}

void CustomerDB::updateLastAccessTime(int customerId, QDateTime timestamp)
{
    const QString statement = QStringLiteral("UPDATE customers SET lastAccessTime = ? WHERE ID = ?");
    QSqlQuery query(database());
    query.prepare(statement);
    query.addBindValue(toSeconds(timestamp));
    query.addBindValue(customerId);
    write(query, statement);
}

int CustomerDB::clean(QDateTime timestamp)
{
    if (!timestamp.isValid())
        return 0;
    // Signed seconds: a cut-off before 1970 deletes nothing instead of
    // wrapping round to a time far in the future.
    const qint64 cutOff = timestamp.toMSecsSinceEpoch() / 1000;

    const QString select = QStringLiteral("SELECT * FROM customers WHERE lastAccessTime <= ?");
    QSqlQuery rows(database());
    rows.setForwardOnly(true);
    rows.prepare(select);
    rows.addBindValue(cutOff);
    qDebug().noquote().nospace() << kTag << "Executing query : " << select;
    if (!rows.exec()) {
        qCritical().noquote().nospace() << kTag << "ERROR: Could not execute query : " << rows.lastError().text();
        return 0;
    }
    // Photos first: a row whose photo could not be deleted goes anyway.
    while (rows.next()) {
        const QString image = rows.value(Image).toString();
        qDebug().noquote().nospace() << kTag
                                     << QStringLiteral("Entry : id=%1, lastAccessTime=%2, image=%3")
                                                .arg(rows.value(Id).toString(), rows.value(LastAccessTime).toString(), image);
        if (!image.isEmpty())
            deletePhoto(image);
    }
    rows.finish();

    const QString remove = QStringLiteral("DELETE FROM customers WHERE lastAccessTime <= ?");
    QSqlQuery query(database());
    query.prepare(remove);
    query.addBindValue(cutOff);
    qDebug().noquote().nospace() << kTag << "Executing query : " << remove;
    if (!query.exec()) {
        qCritical().noquote().nospace() << kTag << "ERROR: Could not execute query : " << query.lastError().text();
        return 0;
    }
    return query.numRowsAffected();
}

void CustomerDB::deletePhoto(const QString& path)
{
    const QFileInfo file(path);
    if (!file.exists()) {
        qWarning().noquote().nospace() << kTag << "Image does not exist : " << path;
        return;
    }
    // The path comes from the table, which the back office's answers fill:
    // only a file that really lies inside the photo folder, links resolved,
    // is ever deleted.
    const QString folder = QFileInfo(m_photoFolder).canonicalFilePath();
    const QString target = file.canonicalFilePath();
    if (folder.isEmpty() || !file.isFile() || !target.startsWith(folder + QLatin1Char('/'))) {
        qWarning().noquote().nospace() << kTag << "WARN: Image is not in the customer image folder. Not deleting : "
                                       << path;
        return;
    }
    qDebug().noquote().nospace() << kTag << "Deleting image : " << path;
    if (!QFile::remove(target))
        qCritical().noquote().nospace() << kTag << "ERROR: Could not delete image : " << path;
}
