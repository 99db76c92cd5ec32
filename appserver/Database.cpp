#include "Database.h"

#include "ColumnWidths.h"
#include "DataVersions.h"
#include "Keys.h"

#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QUrl>
#include <QUrlQuery>
#include <atomic>
#include <sqlite3.h>
#include <vector>

namespace {

// Connections this thread opened; removed when the thread ends.
struct ThreadConnections
{
    std::vector<QString> names;
    ~ThreadConnections()
    {
        for (const QString &n : names)
            QSqlDatabase::removeDatabase(n);
    }
};
thread_local ThreadConnections t_connections;

std::atomic<int> s_instances{0};

QString errorText(const QSqlError &e)
{
    return e.text().isEmpty() ? QStringLiteral("unknown database error") : e.text();
}

// A text column of the given width.
// The tables and their indexes; text columns take the widths the contract shares.
QStringList schema()
{
    return {
        "CREATE TABLE IF NOT EXISTS FILIAL ("
        " CDFILIAL " + varchar(Width::Filial) + " NOT NULL PRIMARY KEY,"
        " NMFILIAL " + varchar(Width::NmFilial) + " NOT NULL)",

        "CREATE TABLE IF NOT EXISTS OPERADOR ("
        " CDOPERADOR " + varchar(Width::Operador) + " NOT NULL PRIMARY KEY,"
        " NMOPERADOR " + varchar(Width::NmOperador) + " NOT NULL,"
        " DSSENHAHASH VARCHAR(200) NOT NULL)",

        "CREATE TABLE IF NOT EXISTS ITEMTRAB ("
        " CDITEMTRAB " + varchar(Width::Item) + " NOT NULL PRIMARY KEY,"
        " CDREDUITTRAB " + varchar(Width::ItemReduzido) + " NOT NULL,"
        " NMITEMTRAB " + varchar(Width::NmItem) + " NOT NULL)",

        "CREATE TABLE IF NOT EXISTS PROJETO ("
        " CDFILIAL " + varchar(Width::Filial) + " NOT NULL REFERENCES FILIAL (CDFILIAL),"
        " CDPROJETO " + varchar(Width::Projeto) + " NOT NULL,"
        " NMPROJETO " + varchar(Width::NmProjeto) + " NOT NULL,"
        " CDOPERESPRJ " + varchar(Width::Operador) + " NOT NULL REFERENCES OPERADOR (CDOPERADOR),"
        " PRIMARY KEY (CDFILIAL, CDPROJETO))",

        // Date-times of the plan, approval and last work are kept as
        // "YYYY-MM-DDTHH:MM:SS"; the real start/end as the "dd/MM/yyyy HH:mm:ss"
        // texts the screen shows.
        "CREATE TABLE IF NOT EXISTS ATIVIDADE ("
        " CDFILIAL " + varchar(Width::Filial) + " NOT NULL,"
        " CDPROJETO " + varchar(Width::Projeto) + " NOT NULL,"
        " NRBASELINEPR " + varchar(Width::Baseline) + " NOT NULL,"
        " CDVERCRONPRJ " + varchar(Width::Versao) + " NOT NULL,"
        " CDSEQCRONPRJ " + varchar(Width::Seq) + " NOT NULL,"
        " CDITEMTRAB " + varchar(Width::Item) + " REFERENCES ITEMTRAB (CDITEMTRAB),"
        " DESCRICAO " + varchar(Width::Descricao) + " NOT NULL,"
        " CDOPERRESP " + varchar(Width::Operador) + " NOT NULL REFERENCES OPERADOR (CDOPERADOR),"
        " NRTAREFA " + varchar(Width::Tarefa) + " NOT NULL,"
        " NRPLATIVTARE " + varchar(Width::PlAtiv) + " NOT NULL,"
        " QTTEMPLAITAR DOUBLE PRECISION,"
        " DTINIITCRPRJ " + varchar(Width::DateTime) + ","
        " DTFINITCRPRJ " + varchar(Width::DateTime) + ","
        " DTINPATIVTAR " + varchar(Width::DateTime) + ","
        " DTFIPATIVTAR " + varchar(Width::DateTime) + ","
        " CDFILAPRIO " + varchar(Width::FilaPrio) + ","
        " VRPERCCONCL DOUBLE PRECISION,"
        " DTHRAPROVATIVTA " + varchar(Width::DateTime) + ","
        " CDOPERAPROV " + varchar(Width::Operador) + ","
        " DTINIULTATIV " + varchar(Width::DateTime) + ","
        " SITUACAO " + varchar(Width::Situacao) + " NOT NULL,"
        " PRIMARY KEY (CDFILIAL, CDPROJETO, NRBASELINEPR, CDVERCRONPRJ, CDSEQCRONPRJ),"
        " UNIQUE (CDFILIAL, CDPROJETO, NRTAREFA, NRPLATIVTARE),"
        " FOREIGN KEY (CDFILIAL, CDPROJETO) REFERENCES PROJETO (CDFILIAL, CDPROJETO))",

        "CREATE TABLE IF NOT EXISTS APROPRIACAO ("
        " CDFILIAL " + varchar(Width::Filial) + " NOT NULL,"
        " CDPROJETO " + varchar(Width::Projeto) + " NOT NULL,"
        " NRBASELINEPR " + varchar(Width::Baseline) + " NOT NULL,"
        " CDVERCRONPRJ " + varchar(Width::Versao) + " NOT NULL,"
        " CDSEQCRONPRJ " + varchar(Width::Seq) + " NOT NULL,"
        " NRSEQAPROCSA INTEGER NOT NULL,"
        " DTHRINIAPROCSA " + varchar(Width::DateTime) + ","
        " DTHRFIMAPROCSA " + varchar(Width::DateTime) + ","
        " VRPERCCONCL DOUBLE PRECISION,"
        " INCLUSAO " + varchar(Width::Inclusao) + ","
        " DSOBSAPROATVCSA " + varchar(Width::Observacao) + ","
        " PRIMARY KEY (CDFILIAL, CDPROJETO, NRBASELINEPR, CDVERCRONPRJ, CDSEQCRONPRJ, NRSEQAPROCSA),"
        " FOREIGN KEY (CDFILIAL, CDPROJETO, NRBASELINEPR, CDVERCRONPRJ, CDSEQCRONPRJ)"
        "  REFERENCES ATIVIDADE (CDFILIAL, CDPROJETO, NRBASELINEPR, CDVERCRONPRJ, CDSEQCRONPRJ))",

        // The project's bookings in activity order (getCSAAux) without a sort.
        "CREATE INDEX IF NOT EXISTS APROPRIACAO_ORDEM ON APROPRIACAO"
        " (CDFILIAL, CDPROJETO, CDSEQCRONPRJ, NRBASELINEPR, CDVERCRONPRJ, NRSEQAPROCSA)",
        // Booked time (per activity and per project) read from this index alone,
        // never from the wide booking rows.
        "CREATE INDEX IF NOT EXISTS APROPRIACAO_HORAS ON APROPRIACAO"
        " (CDFILIAL, CDPROJETO, NRBASELINEPR, CDVERCRONPRJ, CDSEQCRONPRJ, DTHRINIAPROCSA, DTHRFIMAPROCSA)",

        // Failed logins, shared by every server process (LoginGate): TPESCOPO 'O'
        // counts a known operator's failures, 'P' the operator's from one address
        // (key CODE@ADDRESS), 'D' unknown codes from one address; DTINICIO is the
        // first failure of the run and DTLIBERA when the next attempt may come,
        // both in milliseconds since 1970. A row lapses a window (15 minutes) after DTLIBERA.
        "CREATE TABLE IF NOT EXISTS FALHAENTRADA ("
        " TPESCOPO VARCHAR(1) NOT NULL,"
        " DSCHAVE VARCHAR(120) NOT NULL,"
        " QTFALHAS INTEGER NOT NULL,"
        " DTINICIO BIGINT NOT NULL,"
        " DTLIBERA BIGINT NOT NULL,"
        " PRIMARY KEY (TPESCOPO, DSCHAVE))",

        // One row per approval or percentage change.
        "CREATE TABLE IF NOT EXISTS AUDITORIA ("
        " IDAUDITORIA " + varchar(Width::AuditId) + " NOT NULL PRIMARY KEY,"
        " DSEVENTO " + varchar(Width::AuditEvent) + " NOT NULL,"
        " DTHREVENTO " + varchar(Width::DateTime) + " NOT NULL,"
        " CDOPERADOR " + varchar(Width::Operador) + " NOT NULL,"
        " CDFILIAL " + varchar(Width::Filial) + " NOT NULL,"
        " CDPROJETO " + varchar(Width::Projeto) + " NOT NULL,"
        " NRBASELINEPR " + varchar(Width::Baseline) + " NOT NULL,"
        " CDVERCRONPRJ " + varchar(Width::Versao) + " NOT NULL,"
        " CDSEQCRONPRJ " + varchar(Width::Seq) + " NOT NULL,"
        " VRANTERIOR DOUBLE PRECISION,"
        " VRNOVO DOUBLE PRECISION)",

        // Logged-in sessions (SessionStore), shared by every server process on
        // this database. The key is the SHA-256 of the token, in hex: the token
        // itself is never stored. Times in milliseconds since 1970.
        "CREATE TABLE IF NOT EXISTS SESSAO ("
        " DSTOKENHASH VARCHAR(64) NOT NULL PRIMARY KEY,"
        " CDOPERADOR " + varchar(Width::Operador) + " NOT NULL,"
        " DTABERTURAMS BIGINT NOT NULL,"
        " DTULTUSOMS BIGINT NOT NULL)",
    };
}

} // namespace

std::optional<DatabaseConfig> DatabaseConfig::parse(const QString &text, QString *error)
{
    DatabaseConfig c;
    if (text.startsWith(QLatin1String("sqlite:"))) {
        c.driver = QStringLiteral("QSQLITE");
        c.name = text.mid(7);
        if (c.name.isEmpty()) {
            *error = QStringLiteral("sqlite: needs a file path");
            return std::nullopt;
        }
        return c;
    }
    if (text.startsWith(QLatin1String("postgresql://"))) {
        const QUrl url(text);
        if (!url.isValid() || url.host().isEmpty() || url.path().size() < 2) {
            *error = QStringLiteral("expected postgresql://USER:PASS@HOST:PORT/DB");
            return std::nullopt;
        }
        c.driver = QStringLiteral("QPSQL");
        c.host = url.host();
        c.port = url.port(5432);
        c.user = url.userName();
        c.password = url.password();
        c.name = url.path().mid(1);
        c.schema = QUrlQuery(url).queryItemValue(QStringLiteral("schema"));
        static const QRegularExpression plainName(QStringLiteral("^[a-z_][a-z0-9_]{0,62}$"));
        if (!c.schema.isEmpty() && !plainName.match(c.schema).hasMatch()) {
            *error = QStringLiteral("schema names are lower-case letters, digits and _");
            return std::nullopt;
        }
        return c;
    }
    *error = QStringLiteral("unknown database kind (sqlite:PATH or postgresql://...)");
    return std::nullopt;
}

Database::Database(DatabaseConfig config)
    : m_config(std::move(config)),
      m_prefix(QStringLiteral("vor-%1-").arg(s_instances.fetch_add(1)))
{
}

Database::~Database()
{
    QMutexLocker lock(&m_mutex);
    for (const QString &n : std::as_const(m_names))
        QSqlDatabase::removeDatabase(n);
}

QSqlDatabase Database::connection()
{
    const QString name = m_prefix + QString::number(reinterpret_cast<quintptr>(&t_connections), 16);
    if (QSqlDatabase::contains(name)) {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (!db.isOpen() && !db.open())
            throw DbError(errorText(db.lastError()));
        return db;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(m_config.driver, name);
    t_connections.names.push_back(name);
    {
        QMutexLocker lock(&m_mutex);
        m_names << name;
    }
    db.setDatabaseName(m_config.name);
    if (m_config.isSqlite()) {
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    } else {
        db.setHostName(m_config.host);
        if (m_config.port > 0)
            db.setPort(m_config.port);
        db.setUserName(m_config.user);
        db.setPassword(m_config.password);
        // Keeps "already exists, skipping" notices out of the request log.
        db.setConnectOptions(m_config.schema.isEmpty()
                                 ? QStringLiteral("options='-c client_min_messages=warning'")
                                 : QStringLiteral("options='-c client_min_messages=warning -c search_path=%1'")
                                       .arg(m_config.schema));
    }
    if (!db.open())
        throw DbError(errorText(db.lastError()));
    if (m_config.isSqlite()) {
        for (const char *pragma : {"PRAGMA foreign_keys = ON", "PRAGMA journal_mode = WAL",
                                   "PRAGMA synchronous = NORMAL"}) {
            QSqlQuery q(db);
            if (!q.exec(QString::fromLatin1(pragma)))
                throw DbError(errorText(q.lastError()));
        }
    }
    return db;
}

void Database::createSchema()
{
    QSqlDatabase db = connection();
    for (const QString &ddl : schema()) {
        QSqlQuery q(db);
        if (!q.exec(ddl))
            throw DbError(errorText(q.lastError()));
    }
    DataVersions::createSchema(db);
}

void Database::analyze()
{
    QSqlQuery q(connection());
    if (!q.exec(QStringLiteral("ANALYZE")))
        throw DbError(errorText(q.lastError()));
}

bool Database::isEmpty()
{
    QSqlDatabase db = connection();
    for (const char *table : {"FILIAL", "OPERADOR", "ITEMTRAB", "PROJETO"}) {
        Sql q(db, QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table)));
        q.exec();
        if (q.next() && q.value(0).toLongLong() > 0)
            return false;
    }
    return true;
}

Sql::Sql(const QSqlDatabase &db, const QString &text) : m_query(db)
{
    m_query.setForwardOnly(true);
    if (!m_query.prepare(text))
        throw DbError(errorText(m_query.lastError()));
}

Sql &Sql::bind(const QString &placeholder, const QVariant &value)
{
    m_query.bindValue(placeholder, value);
    return *this;
}

Sql &Sql::exec()
{
    if (!m_query.exec())
        throw DbError(errorText(m_query.lastError()));
    return *this;
}

QString Sql::text(int i) const
{
    const QVariant v = m_query.value(i);
    return v.isNull() ? QString() : v.toString();
}

FastRead::FastRead(const QSqlDatabase &db, const QString &sql, const Binds &binds)
{
    const QVariant handle = db.driver()->handle();
    if (qstrcmp(handle.typeName(), "sqlite3*") == 0)
        m_lite = *static_cast<sqlite3 *const *>(handle.constData());
    if (!m_lite) {
        m_sql = std::make_unique<Sql>(db, sql);
        for (const auto &[name, value] : binds)
            m_sql->bind(name, value);
        m_sql->exec();
        return;
    }
    if (sqlite3_prepare_v2(m_lite, sql.toUtf8().constData(), -1, &m_stmt, nullptr) != SQLITE_OK)
        throw DbError(QString::fromUtf8(sqlite3_errmsg(m_lite)));
    for (const auto &[name, value] : binds) {
        const QByteArray utf8 = value.toUtf8();
        const int at = sqlite3_bind_parameter_index(m_stmt, name.toUtf8().constData());
        if (at == 0 || sqlite3_bind_text(m_stmt, at, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT) != SQLITE_OK)
            throw DbError(QString::fromUtf8(sqlite3_errmsg(m_lite)));
    }
}

FastRead::~FastRead()
{
    sqlite3_finalize(m_stmt);
}

bool FastRead::next()
{
    if (!m_lite) {
        if (!m_sql->next())
            return false;
        m_row.clear();
        return true;
    }
    const int r = sqlite3_step(m_stmt);
    if (r == SQLITE_ROW)
        return true;
    if (r != SQLITE_DONE)
        throw DbError(QString::fromUtf8(sqlite3_errmsg(m_lite)));
    return false;
}

bool FastRead::isNull(int c) const
{
    return m_lite ? sqlite3_column_type(m_stmt, c) == SQLITE_NULL : m_sql->value(c).isNull();
}

QByteArrayView FastRead::utf8(int c)
{
    if (m_lite) {
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, c));
        return QByteArrayView(p, p ? sqlite3_column_bytes(m_stmt, c) : 0);
    }
    QByteArray &slot = m_row[c];
    slot = m_sql->text(c).toUtf8();
    return slot;
}

double FastRead::number(int c) const
{
    return m_lite ? sqlite3_column_double(m_stmt, c) : m_sql->value(c).toDouble();
}

QByteArrayView FastRead::textOrNull(int c)
{
    if (m_lite) {
        // SQLite gives no text pointer for null alone (and for an empty text, "").
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, c));
        return p ? QByteArrayView(p, sqlite3_column_bytes(m_stmt, c)) : QByteArrayView();
    }
    const QVariant v = m_sql->value(c);
    if (v.isNull())
        return {};
    QByteArray &slot = m_row[c];
    slot = v.toString().toUtf8();
    return QByteArrayView(slot.constData(), slot.size()); // never a null pointer, even when empty
}

std::optional<double> FastRead::numberOrNull(int c) const
{
    if (m_lite)
        return sqlite3_column_type(m_stmt, c) == SQLITE_NULL ? std::nullopt
                                                              : std::optional<double>(sqlite3_column_double(m_stmt, c));
    const QVariant v = m_sql->value(c);
    return v.isNull() ? std::nullopt : std::optional<double>(v.toDouble());
}

Transaction::Transaction(Database &db) : m_db(db.connection()), m_sqlite(db.config().isSqlite())
{
    if (m_sqlite) {
        m_writer = std::make_unique<QMutexLocker<QMutex>>(&db.sqliteWriteMutex());
        QSqlQuery q(m_db);
        if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
            throw DbError(errorText(q.lastError()));
    } else if (!m_db.transaction()) {
        throw DbError(errorText(m_db.lastError()));
    }
}

Transaction::~Transaction()
{
    if (!m_open)
        return;
    if (m_sqlite) {
        QSqlQuery q(m_db);
        q.exec(QStringLiteral("ROLLBACK"));
    } else {
        m_db.rollback();
    }
}

void Transaction::commit()
{
    if (m_sqlite) {
        QSqlQuery q(m_db);
        if (!q.exec(QStringLiteral("COMMIT")))
            throw DbError(errorText(q.lastError()));
    } else if (!m_db.commit()) {
        throw DbError(errorText(m_db.lastError()));
    }
    m_open = false;
}
