#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

// A failure of the storage itself (driver, constraint, lock). Callers turn it
// into one short message for the user; the driver's text goes to the log.
class DbError : public std::runtime_error
{
public:
    explicit DbError(const QString &what) : std::runtime_error(what.toStdString()) {}
};

struct DatabaseConfig
{
    QString driver; // "QSQLITE" or "QPSQL"
    QString name;   // file path (SQLite) or database name
    QString host;
    int port = -1;
    QString user;
    QString password;
    QString schema; // PostgreSQL: the schema searched first (?schema=NAME); empty: the default

    // "sqlite:PATH" or "postgresql://USER:PASS@HOST:PORT/DB[?schema=NAME]"
    static std::optional<DatabaseConfig> parse(const QString &text, QString *error);
    bool isSqlite() const { return driver == QLatin1String("QSQLITE"); }
};

// One logical database used from many threads: every thread gets its own
// QtSql connection (QtSql connections must stay in the thread that made them).
class Database final
{
public:
    explicit Database(DatabaseConfig config);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    const DatabaseConfig &config() const { return m_config; }

    // This thread's connection, opened; raises DbError when it cannot open.
    QSqlDatabase connection();

    void createSchema();
    bool isEmpty();
    // Refreshes the planner's statistics (after a bulk load).
    void analyze();

    // SQLite has one writer at a time; writers of this process queue here
    // instead of in SQLite's busy handler, which sleeps in steps of up to 100 ms.
    QMutex &sqliteWriteMutex() { return m_writeMutex; }

private:
    DatabaseConfig m_config;
    QString m_prefix;
    QMutex m_mutex;
    QMutex m_writeMutex;
    QStringList m_names;
};

// A prepared statement that raises DbError instead of returning false.
class Sql final
{
public:
    Sql(const QSqlDatabase &db, const QString &text);
    Sql &bind(const QString &placeholder, const QVariant &value);
    Sql &exec();
    bool next() { return m_query.next(); }
    QVariant value(int i) const { return m_query.value(i); }
    QString text(int i) const; // empty for null
    int rowsAffected() const { return m_query.numRowsAffected(); }

private:
    QSqlQuery m_query;
};

struct sqlite3;
struct sqlite3_stmt;

// A read of many rows. On SQLite it runs on the C interface of this thread's
// connection: texts come as the stored UTF-8 bytes, with no QString or
// QVariant per value (QtSql's cost dominated the large reads). Elsewhere it
// goes through QtSql. The SQL and its named placeholders are the same.
class FastRead final
{
public:
    using Binds = QList<std::pair<QString, QString>>; // placeholder (":NAME") and its text
    FastRead(const QSqlDatabase &db, const QString &sql, const Binds &binds);
    ~FastRead();
    FastRead(const FastRead &) = delete;
    FastRead &operator=(const FastRead &) = delete;

    bool next();
    bool isNull(int column) const;
    // The text of a column as UTF-8 (empty for null); valid until the next call.
    QByteArrayView utf8(int column);
    double number(int column) const;
    // The same, telling null apart, in one call: a packet's value is either.
    // A null view (data() == nullptr) for null.
    QByteArrayView textOrNull(int column);
    std::optional<double> numberOrNull(int column) const;

private:
    sqlite3 *m_lite = nullptr;
    sqlite3_stmt *m_stmt = nullptr;
    std::unique_ptr<Sql> m_sql;
    QHash<int, QByteArray> m_row;
};

// All or nothing: begins on construction, rolls back unless commit() ran.
// SQLite takes the write lock at once (BEGIN IMMEDIATE) so that two writers
// wait on the busy timeout instead of failing on a lock upgrade.
class Transaction final
{
public:
    explicit Transaction(Database &db);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    QSqlDatabase &db() { return m_db; }
    void commit();

private:
    std::unique_ptr<QMutexLocker<QMutex>> m_writer; // SQLite: held until the transaction ends
    QSqlDatabase m_db;
    bool m_sqlite;
    bool m_open = true;
};
