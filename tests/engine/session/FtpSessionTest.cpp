#include "engine/base/Prompts.h"
#include "engine/base/Settings.h"
#include "engine/catalog/SiteCatalog.h"
#include "engine/session/FtpSession.h"
#include "engine/session/MessagePump.h"
#include "engine/inet/InternetError.h"
#include "support/Printers.h"
#include "support/ServerProcess.h"

#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>

namespace {

using namespace kx;

struct TraceLine {
    int level;
    QString text;
};

class ScriptedPrompts : public IPrompts {
public:
    void Message(QWidget*, const QString& text, Icon icon) override
    {
        messages << text;
        icons << icon;
    }
    Answer AskYesNo(QWidget*, const QString&, const QString&) override { return Yes; }
    bool RetryCountdown(QWidget*, int delay, const QString& error) override
    {
        countdowns << QStringLiteral("%1:%2").arg(delay).arg(error);
        return retry;
    }

    QStringList messages;
    QList<Icon> icons;
    QStringList countdowns;
    bool retry = true;
};

// The session's questions answered by the script above, as the window
// answers them with its dialogs.
class RecordingEvents : public ISessionEvents {
public:
    void OnTrace(int level, const QString& text) override { lines.push_back({level, text}); }
    void OnConnected() override { ++connected; }
    void OnDisconnected() override { ++disconnected; }
    void OnMessage(const QString& text, IPrompts::Icon icon) override { answers->Message(nullptr, text, icon); }
    void OnRequest(RetryCountdownRequest& request) override
    {
        request.retry = answers->RetryCountdown(nullptr, request.delaySeconds, request.errorText);
    }
    // The other notifications, in order; entries are counted, not logged.
    void OnBusyChanged(bool busy) override { notices << (busy ? QStringLiteral("busy") : QStringLiteral("idle")); }
    void OnListingStarted(const RemotePath& folder, bool) override { notices << QStringLiteral("started ") + folder.ToString(); }
    void OnListingEntry(const RemoteEntry&) override { ++entries; }
    void OnListingFinished(const RemotePath& folder, ListingOutcome outcome) override
    {
        notices << QStringLiteral("finished %1 %2").arg(folder.ToString()).arg(int(outcome));
    }
    void OnListingRefused(const RemotePath& folder) override { notices << QStringLiteral("refused ") + folder.ToString(); }
    void OnItemAdded(const RemotePath& path, const RemoteEntry&) override { notices << QStringLiteral("added ") + path.ToString(); }
    void OnItemRemoved(const RemotePath& path) override { notices << QStringLiteral("removed ") + path.ToString(); }
    void OnItemRenamed(const RemotePath& from, const RemotePath& to) override
    {
        notices << QStringLiteral("renamed %1 %2").arg(from.ToString(), to.ToString());
    }

    static bool IsConversation(const TraceLine& line) { return line.level == TRACE_SENT || line.level == TRACE_REPLY; }

    // The program's own lines the GUI thread wrote, without their "[id] " prefix.
    QStringList OwnLines() const
    {
        const QString prefix = QStringLiteral("[%1] ").arg(CurrentThreadId());
        QStringList result;
        for (const TraceLine& line : lines) {
            if (line.text.startsWith(prefix) && !IsConversation(line))
                result << line.text.mid(prefix.size());
        }
        return result;
    }
    QStringList ForeignLines() const
    {
        const QString prefix = QStringLiteral("[%1] ").arg(CurrentThreadId());
        QStringList result;
        for (const TraceLine& line : lines) {
            if (!line.text.startsWith(prefix) && !IsConversation(line))
                result << line.text;
        }
        return result;
    }
    // Commands and replies, "G " or "T " (GUI or another thread) before the text.
    QStringList Conversation() const
    {
        const QString prefix = QStringLiteral("[%1] ").arg(CurrentThreadId());
        QStringList result;
        for (const TraceLine& line : lines) {
            if (IsConversation(line))
                result << (line.text.startsWith(prefix) ? QStringLiteral("G ") : QStringLiteral("T "))
                              + line.text.section(QStringLiteral("] "), 1);
        }
        return result;
    }
    int LevelOf(const QString& ownText) const
    {
        const QString full = QStringLiteral("[%1] ").arg(CurrentThreadId()) + ownText;
        for (const TraceLine& line : lines) {
            if (line.text == full)
                return line.level;
        }
        return -1;
    }

    ScriptedPrompts* answers = nullptr;
    std::vector<TraceLine> lines;
    QStringList notices;
    int entries = 0;
    int connected = 0;
    int disconnected = 0;
};


class FtpSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root.MakeDir("pub/incoming");
        m_root.Write("pub/readme.txt", "hello");
        m_server = kxtest::StartPyFtpd(m_root.path(), "anna", "secret");
        CSiteCatalog::SetDefaultPathOverride(m_catalogFolder.filePath(QStringLiteral("sites.xml")));
        m_events.answers = &m_prompts;
        WriteProfileInt(settings::ConnectionTimeout, 10);
        WriteProfileInt(settings::HideStatusCallbackInfo, 1);
        WriteProfileInt(settings::DefaultRetries, 3);
        WriteProfileInt(settings::DefaultRetryDelay, 4);
        m_session.SetEvents(&m_events);
    }

    void TearDown() override { CSiteCatalog::SetDefaultPathOverride(QString()); }

    QString Address() const { return QStringLiteral("127.0.0.1:%1").arg(m_server->port()); }

    // A catalogue site path or an address, with the settings as they are now.
    bool Connect(const QString& siteOrAddress, const char* user = "anna", const char* password = "secret")
    {
        SessionSettings settings = SessionSettings::FromProfile();
        settings.proxyType = m_proxyType;
        m_session.SetSettings(settings);
        return m_session.Connect(SiteToConnect(siteOrAddress, QString::fromUtf8(user), QString::fromUtf8(password)));
    }

    kxtest::TempDir m_root;
    std::unique_ptr<kxtest::ServerProcess> m_server;
    QTemporaryDir m_catalogFolder;
    ScriptedPrompts m_prompts;
    RecordingEvents m_events;
    int m_proxyType = settings::kProxyDirect;
    CFtpSession m_session;
};

TEST_F(FtpSessionTest, QuickConnectTracesEveryStepAndReadsTheHomeFolder)
{
    ASSERT_TRUE(Connect(Address()));
    EXPECT_EQ(m_events.OwnLines(), (QStringList{
        QStringLiteral("Opening Internet Session..."),
        QStringLiteral("Checking URL..."),
        QStringLiteral("URL was successfully parsed."),
        QStringLiteral("Connecting to: 127.0.0.1 (Attempt 1 of 3)"),
        QStringLiteral("Successfully connected to: 127.0.0.1."),
    }));
    EXPECT_EQ(m_events.LevelOf(QStringLiteral("URL was successfully parsed.")), TRACE_SUCCESS);
    EXPECT_EQ(m_events.LevelOf(QStringLiteral("Connecting to: 127.0.0.1 (Attempt 1 of 3)")), TRACE_INFO);
    // Status lines are switched off; what stays is that this server has no
    // TLS, so the password goes in clear text.
    const QStringList foreign = m_events.ForeignLines();
    ASSERT_EQ(foreign.size(), 1) << foreign.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(foreign[0].endsWith(QStringLiteral("The server refused AUTH TLS: the connection goes on unencrypted.")))
        << foreign[0].toStdString();
    // The conversation shows whatever the status lines: the login on the
    // connect thread, the password masked, a multi-line reply line by line,
    // then the GUI thread's PWD.
    const QStringList talk = m_events.Conversation();
    ASSERT_GE(talk.size(), 10) << talk.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(talk[0].startsWith(QStringLiteral("T Response: 220"))) << talk[0].toStdString();
    EXPECT_EQ(talk[1], QStringLiteral("T Command: AUTH TLS")); // TLS if available, by default
    EXPECT_TRUE(talk[2].startsWith(QStringLiteral("T Response: 500"))) << talk[2].toStdString();
    EXPECT_EQ(talk[3], QStringLiteral("T Command: USER anna"));
    EXPECT_TRUE(talk[4].startsWith(QStringLiteral("T Response: 331"))) << talk[4].toStdString();
    EXPECT_EQ(talk[5], QStringLiteral("T Command: PASS ****"));
    EXPECT_TRUE(talk[6].startsWith(QStringLiteral("T Response: 230"))) << talk[6].toStdString();
    EXPECT_EQ(talk[7], QStringLiteral("T Command: FEAT"));
    const qsizetype featEnd = talk.indexOf(QStringLiteral("T Response: 211 End FEAT."));
    ASSERT_GT(featEnd, 9) << talk.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(talk[8].startsWith(QStringLiteral("T Response: 211-"))) << talk[8].toStdString();
    EXPECT_TRUE(talk.contains(QStringLiteral("T Response:  UTF8")));
    EXPECT_EQ(talk.mid(talk.size() - 2), (QStringList{QStringLiteral("G Command: PWD"),
                                                      QStringLiteral("G Response: 257 \"/\" is the current directory.")}));
    EXPECT_FALSE(talk.join(QLatin1Char('\n')).contains(QStringLiteral("secret")));
    EXPECT_EQ(m_events.connected, 1);
    EXPECT_EQ(m_session.HomeFolder().ToString(), QStringLiteral("/"));
    EXPECT_EQ(m_session.Site().retries, 3);
    EXPECT_EQ(m_session.Site().retryDelay, 4);
    EXPECT_TRUE(m_session.HasConnection());
    EXPECT_TRUE(m_session.IsConnected());
    EXPECT_EQ(m_events.OwnLines().last(), QStringLiteral("FTP status: Connected."));
    // Nothing was refused.
    EXPECT_TRUE(m_session.GetLastResponse().isEmpty()) << m_session.GetLastResponse().toStdString();
    EXPECT_TRUE(m_prompts.messages.isEmpty());
}

TEST_F(FtpSessionTest, AnAddressWithCredentialsLogsInAsItsUserAndShowsNoPassword)
{
    // As "kestrix ftp://anna:secret@host:port/" would be started.
    ASSERT_TRUE(Connect(QStringLiteral("ftp://anna:secret@") + Address() + QStringLiteral("/"), "", ""));
    EXPECT_TRUE(m_events.Conversation().contains(QStringLiteral("T Command: USER anna")));
    EXPECT_EQ(m_session.Site().address, QStringLiteral("ftp://") + Address() + QStringLiteral("/"));
    EXPECT_FALSE(m_events.OwnLines().join(QLatin1Char('\n')).contains(QStringLiteral("secret")));
    m_session.Close();
    // A login given beside the address wins over the address's.
    ASSERT_FALSE(Connect(QStringLiteral("nobody:wrong@") + Address(), "anna", "wrong"));
    EXPECT_TRUE(m_events.Conversation().contains(QStringLiteral("T Command: USER anna")));
}

TEST_F(FtpSessionTest, StatusLinesComeFromTheConnectThreadBeforeTheResult)
{
    WriteProfileInt(settings::HideStatusCallbackInfo, 0);
    ASSERT_TRUE(Connect(Address()));
    const QStringList foreign = m_events.ForeignLines();
    ASSERT_FALSE(foreign.isEmpty());
    EXPECT_TRUE(foreign.first().endsWith(QStringLiteral("] Connection created!"))
                || foreign.first().contains(QStringLiteral("resolving name")))
        << foreign.first().toStdString();
    EXPECT_TRUE(foreign.join(QLatin1Char('\n')).contains(QStringLiteral("] Connected to server!")));
    // Every line of the connect thread precedes the success line; the
    // folder commands after it report from the GUI thread, in place.
    const QString success = QStringLiteral("[%1] Successfully connected to: 127.0.0.1.").arg(CurrentThreadId());
    std::size_t successAt = 0;
    std::size_t lastForeign = 0;
    for (std::size_t i = 0; i < m_events.lines.size(); ++i) {
        if (m_events.lines[i].text == success)
            successAt = i;
        if (foreign.contains(m_events.lines[i].text))
            lastForeign = i;
    }
    EXPECT_GT(successAt, lastForeign);
    EXPECT_TRUE(m_events.lines.back().text.startsWith(QStringLiteral("[%1] ").arg(CurrentThreadId())));
}

TEST_F(FtpSessionTest, CatalogueSiteOpensItsRemotePath)
{
    CSiteCatalog catalog;
    catalog.Open();
    const QString folderAttributes = QStringLiteral("name = \"Work\"");
    catalog.Document().AddChild(nullptr, QStringLiteral("FOLDER"), nullptr, &folderAttributes);
    ASSERT_TRUE(catalog.Write());
    CFtpSite site;
    site.name = QStringLiteral("Mirror");
    site.address = QStringLiteral("127.0.0.1");
    site.port = m_server->port();
    site.login = QStringLiteral("anna");
    site.password = QStringLiteral("secret");
    site.remotePath = QStringLiteral("\\pub\\incoming");
    site.localPath = QStringLiteral("/tmp/downloads//");
    site.retries = 2;
    const QString folder = QStringLiteral("Work");
    ASSERT_TRUE(catalog.SaveSite(site, &folder));

    const QString path = QStringLiteral("work\\mirror");
    ASSERT_TRUE(Connect(path, "", ""));
    EXPECT_EQ(m_session.Site().address, QStringLiteral("127.0.0.1/pub/incoming"));
    EXPECT_EQ(m_session.Site().localPath, QStringLiteral("/tmp/downloads"));
    EXPECT_EQ(m_session.HomeFolder().ToString(), QStringLiteral("/pub/incoming"));
    EXPECT_TRUE(m_events.OwnLines().contains(QStringLiteral("Connecting to: 127.0.0.1 (Attempt 1 of 2)")));
}

TEST_F(FtpSessionTest, ARefusedPasswordIsNotTriedAgain)
{
    // 530: waiting will not make the password better, and servers that count
    // failed logins ban the address that repeats them.
    ASSERT_FALSE(Connect(Address(), "anna", "wrong"));
    const QStringList own = m_events.OwnLines();
    EXPECT_EQ(own.filter(QStringLiteral("Connecting to: ")),
              QStringList{QStringLiteral("Connecting to: 127.0.0.1 (Attempt 1 of 3)")});
    EXPECT_TRUE(m_prompts.countdowns.isEmpty());
    ASSERT_EQ(m_prompts.messages.size(), 1);
    EXPECT_TRUE(m_prompts.messages.first().startsWith(QStringLiteral("530"))) << m_prompts.messages.first().toStdString();
    EXPECT_EQ(m_prompts.icons, QList<IPrompts::Icon>{IPrompts::Icon::Error});
    EXPECT_EQ(own.last(), QStringLiteral("FTP connection could not be made."));
    EXPECT_EQ(m_events.LevelOf(own.last()), TRACE_ERROR);
    EXPECT_EQ(m_events.connected, 0);
    EXPECT_FALSE(m_session.HasConnection());
}

TEST_F(FtpSessionTest, AttemptCountsFollowTheRetries)
{
    // A login refused for a passing reason (421: too many users) is tried again.
    m_server = kxtest::StartScriptedFtpd(m_root.path(), {"--reply", "PASS=421 Too many users, try later\\r\\n"});
    struct Case {
        int retries;
        bool retry;
        int attempts;
        int countdowns;
        int messages;
    };
    const Case cases[] = {
        {0, true, 0, 0, 0},
        {1, true, 1, 0, 1},
        {3, true, 3, 2, 1},
        {3, false, 1, 1, 0}, // the countdown cancelled ends the attempts quietly
    };
    for (const Case& c : cases) {
        WriteProfileInt(settings::DefaultRetries, c.retries);
        WriteProfileInt(settings::DefaultRetryDelay, 1);
        m_prompts = ScriptedPrompts();
        m_prompts.retry = c.retry;
        m_events.lines.clear();
        EXPECT_FALSE(Connect(Address(), "anna", "secret"));
        EXPECT_EQ(m_events.OwnLines().filter(QStringLiteral("Connecting to: ")).size(), c.attempts) << c.retries;
        EXPECT_EQ(m_prompts.countdowns.size(), c.countdowns) << c.retries;
        EXPECT_EQ(m_prompts.messages.size(), c.messages) << c.retries;
        if (c.messages > 0) {
            EXPECT_TRUE(m_prompts.messages.last().startsWith(QStringLiteral("421"))) << m_prompts.messages.last().toStdString();
            EXPECT_EQ(m_prompts.icons.last(), IPrompts::Icon::Error);
        }
        EXPECT_EQ(m_events.OwnLines().last(), QStringLiteral("FTP connection could not be made.")) << c.retries;
    }
}

TEST_F(FtpSessionTest, AddressesThatAreNoFtpUrl)
{
    EXPECT_FALSE(Connect(QStringLiteral("ftp://[::1")));
    EXPECT_EQ(m_events.OwnLines().last(), QStringLiteral("Please enter a valid FTP URL."));
    EXPECT_EQ(m_prompts.messages, QStringList{QStringLiteral("Please enter a valid FTP URL")});

    m_events.lines.clear();
    EXPECT_FALSE(Connect(QStringLiteral("http://127.0.0.1/")));
    const QStringList own = m_events.OwnLines();
    EXPECT_EQ(own.mid(own.size() - 2), (QStringList{QStringLiteral("Please enter a valid FTP URL."),
                                                    QStringLiteral("FTP connection could not be made.")}));
    EXPECT_EQ(own.filter(QStringLiteral("Connecting to: ")).size(), 0);
    EXPECT_EQ(m_prompts.messages.size(), 2);
}

TEST_F(FtpSessionTest, ExplicitPortInTheAddressIsUsed)
{
    // The site's port (21 for a quick connection) would reach nothing here.
    ASSERT_TRUE(Connect(QStringLiteral("ftp://127.0.0.1:%1/pub").arg(m_server->port())));
    EXPECT_EQ(m_session.HomeFolder().ToString(), QStringLiteral("/pub"));
}

TEST_F(FtpSessionTest, EveryAttemptOnAServerThatNeverAnswersSaysWhy)
{
    kxtest::TempDir root;
    auto silent = kxtest::StartScriptedFtpd(root.path(), {"--stall", "GREETING"});
    WriteProfileInt(settings::ConnectionTimeout, 1);
    WriteProfileInt(settings::DefaultRetries, 2);
    m_prompts.retry = true;
    EXPECT_FALSE(Connect(QStringLiteral("127.0.0.1:%1").arg(silent->port())));
    const QString reason = QString::fromLatin1(inet::ErrorText(inet::err::kTimeout));
    // The last attempt too: its reason in the trace and in the message box.
    EXPECT_EQ(m_events.OwnLines().filter(reason).size(), 2);
    EXPECT_EQ(m_prompts.countdowns.size(), 1);
    EXPECT_EQ(m_prompts.messages, QStringList{reason});
    EXPECT_EQ(m_events.OwnLines().last(), QStringLiteral("FTP connection could not be made."));
    EXPECT_FALSE(m_session.HasConnection());
}

TEST_F(FtpSessionTest, CancelDuringAnAttemptStopsWithoutCountdown)
{
    kxtest::TempDir root;
    auto silent = kxtest::StartScriptedFtpd(root.path(), {"--stall", "GREETING"});
    WriteProfileInt(settings::ConnectionTimeout, 30);
    bool sawConnecting = false;
    QTimer::singleShot(300, [&] {
        sawConnecting = m_session.IsConnecting();
        m_session.Cancel();
    });
    EXPECT_FALSE(Connect(QStringLiteral("127.0.0.1:%1").arg(silent->port())));
    EXPECT_TRUE(sawConnecting);
    EXPECT_TRUE(m_prompts.countdowns.isEmpty());
    EXPECT_TRUE(m_prompts.messages.isEmpty());
    const QStringList own = m_events.OwnLines();
    EXPECT_TRUE(own.contains(QStringLiteral("Internet session closed.")));
    EXPECT_EQ(own.filter(QStringLiteral("Connecting to: ")).size(), 1);
    EXPECT_EQ(own.last(), QStringLiteral("FTP connection could not be made."));
}

TEST_F(FtpSessionTest, DeadConnectionIsClosedByIsConnected)
{
    ASSERT_TRUE(Connect(Address()));
    m_server->Stop();
    m_events.lines.clear();
    const int before = m_events.disconnected;
    EXPECT_FALSE(m_session.IsConnected());
    EXPECT_EQ(m_events.OwnLines(), (QStringList{QStringLiteral("Closing FTP session..."),
                                                QStringLiteral("FTP session closed."),
                                                QStringLiteral("Closing Internet Session..."),
                                                QStringLiteral("Internet session closed.")}));
    EXPECT_EQ(m_events.disconnected, before + 1);
    EXPECT_FALSE(m_session.IsConnected());
    m_session.Close(); // nothing open: no lines, still a disconnect notice
    EXPECT_EQ(m_events.disconnected, before + 2);
}

TEST_F(FtpSessionTest, UnknownProxyTypeOpensNoSession)
{
    m_proxyType = 7;
    EXPECT_FALSE(Connect(Address()));
    EXPECT_EQ(m_events.OwnLines().last(),
              QStringLiteral("Cannot open an Internet Session. Please check your internet configuration."));
}

RemotePath Path(const char* text)
{
    return RemotePath::FromServer(QString::fromUtf8(text));
}

TEST_F(FtpSessionTest, WhileOneOperationRunsEveryOtherIsRefusedAndSendsNothing)
{
    kxtest::TempDir root;
    kxtest::TempDir files;
    root.Write("victim.txt", "v");
    std::string listing;
    for (int i = 0; i < 3000; ++i)
        listing += "-rw-r--r--   1 ftp ftp  1 Jan 15  2024 f" + std::to_string(i) + "\r\n";
    const std::string log = files.Path("commands.log");
    auto server = kxtest::StartScriptedFtpd(root.path(), {"--feat", "SIZE", "--log", log,
                                                         "--list-file", "/=" + files.Write("list.txt", listing),
                                                         "--data-stall-after", "LIST=20000"});
    const QString address = QStringLiteral("127.0.0.1:%1").arg(server->port());
    ASSERT_TRUE(Connect(address));
    m_events.notices.clear();

    QStringList refusals;
    bool busyMeanwhile = false;
    QTimer::singleShot(400, [&] {
        busyMeanwhile = m_session.IsBusy();
        const qsizetype from = m_events.OwnLines().size();
        m_session.DeleteFile(Path("/victim.txt"));
        m_session.DeleteItems({{Path("/victim.txt"), false}});
        m_session.MakeFolder(Path("/made"));
        m_session.Rename(Path("/victim.txt"), Path("/renamed.txt"));
        m_session.SendCustomCommand(QStringLiteral("NOOP"));
        m_session.ListFolder(Path("/elsewhere"), false);
        m_session.ChangeFolder(QStringLiteral("/elsewhere"));
        m_session.Close();
        EXPECT_FALSE(Connect(address));
        refusals = m_events.OwnLines().mid(from);
        m_session.Cancel();
    });
    EXPECT_TRUE(m_session.ListFolder(RemotePath::Root(), false));
    EXPECT_TRUE(busyMeanwhile);
    EXPECT_FALSE(m_session.IsBusy());

    const QString busy = QStringLiteral("Another operation is running; wait for it to end or cancel it.");
    EXPECT_EQ(refusals, (QStringList{busy, busy, busy, busy, busy, busy, busy,
                                     QStringLiteral("Cannot disconnect while an operation is running; cancel it first."),
                                     busy}));
    // One operation: its two ends, and the listing between them.
    ASSERT_EQ(m_events.notices.size(), 4);
    EXPECT_EQ(m_events.notices[0], QStringLiteral("busy"));
    EXPECT_EQ(m_events.notices[1], QStringLiteral("started /"));
    EXPECT_EQ(m_events.notices[2], QStringLiteral("finished / %1").arg(int(ListingOutcome::Cancelled)));
    EXPECT_EQ(m_events.notices[3], QStringLiteral("idle"));
    EXPECT_GT(m_events.entries, 0);
    EXPECT_LT(m_events.entries, 3000);
    EXPECT_TRUE(std::filesystem::exists(root.Path("victim.txt")));

    // Nothing the refused calls would have sent reached the server.
    const std::vector<std::string> sent = kxtest::ReadLines(log);
    const auto count = [&sent](const char* verb) {
        return std::count_if(sent.begin(), sent.end(), [verb](const std::string& line) { return line.rfind(verb, 0) == 0; });
    };
    for (const char* verb : {"DELE", "MKD", "RNFR"})
        EXPECT_EQ(count(verb), 0) << verb;
    // The listing's check of the connection and the cancelled listing's own,
    // not the custom command's.
    EXPECT_EQ(count("NOOP"), count("ABOR") + 1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "CWD /elsewhere"), 0);

    // Idle again, the same calls go through and say what they did.
    m_events.notices.clear();
    EXPECT_TRUE(m_session.Rename(Path("/victim.txt"), Path("/renamed.txt")));
    EXPECT_TRUE(m_session.MakeFolder(Path("/made")));
    EXPECT_TRUE(m_session.DeleteFile(Path("/renamed.txt")));
    EXPECT_FALSE(m_session.ListFolder(Path("/missing"), false));
    EXPECT_EQ(m_events.notices, (QStringList{
        QStringLiteral("busy"), QStringLiteral("renamed /victim.txt /renamed.txt"), QStringLiteral("idle"),
        QStringLiteral("busy"), QStringLiteral("added /made"), QStringLiteral("idle"),
        QStringLiteral("busy"), QStringLiteral("removed /renamed.txt"), QStringLiteral("idle"),
        QStringLiteral("busy"), QStringLiteral("refused /missing"), QStringLiteral("idle")}));
    EXPECT_EQ(m_session.ListedPath(), RemotePath::Root()); // the refused folder did not become the listed one
}

TEST_F(FtpSessionTest, TheLoginFolderIsTheHomeUnlessTheAddressNamesAnother)
{
    kxtest::TempDir root;
    root.MakeDir("home/user/docs");
    root.MakeDir("srv");
    auto server = kxtest::StartPyFtpd(root.path(), "anna", "secret", {"--home", "/home/user"});
    const QString address = QStringLiteral("127.0.0.1:%1").arg(server->port());
    ASSERT_TRUE(Connect(address));
    EXPECT_EQ(m_session.HomeFolder(), Path("/home/user"));
    ASSERT_TRUE(Connect(address + QStringLiteral("/")));
    EXPECT_EQ(m_session.HomeFolder(), Path("/home/user"));
    ASSERT_TRUE(Connect(address + QStringLiteral("/srv/")));
    EXPECT_EQ(m_session.HomeFolder(), Path("/srv"));

    // A site whose remote path is "/" asks for the root itself.
    CSiteCatalog catalog;
    catalog.Open();
    ASSERT_TRUE(catalog.Write());
    CFtpSite site;
    site.name = QStringLiteral("Whole server");
    site.address = QStringLiteral("127.0.0.1");
    site.port = server->port();
    site.login = QStringLiteral("anna");
    site.password = QStringLiteral("secret");
    site.remotePath = QStringLiteral("/");
    ASSERT_TRUE(catalog.SaveSite(site));
    ASSERT_TRUE(Connect(site.name, "", ""));
    EXPECT_EQ(m_session.HomeFolder(), RemotePath::Root());
}

} // namespace

namespace {

mode_t ModeOf(const std::string& path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST_F(FtpSessionTest, PermissionsChangeForItemsAndWhatTheScopeReachesAndEmptyFilesAreMade)
{
    m_root.Write("pub/tree/a.txt", "a");
    m_root.Write("pub/tree/sub/b.txt", "b");
    ASSERT_TRUE(Connect(Address()));

    ASSERT_TRUE(m_session.CreateEmptyFile(Path("/pub/empty.txt")));
    EXPECT_EQ(m_root.Read("pub/empty.txt"), "");
    EXPECT_TRUE(m_events.notices.contains(QStringLiteral("added /pub/empty.txt")));
    // One that is there, listed or not, is never emptied.
    m_root.Write("pub/kept.txt", "kept");
    EXPECT_FALSE(m_session.CreateEmptyFile(Path("/pub/kept.txt")));
    EXPECT_EQ(m_root.Read("pub/kept.txt"), "kept");
    EXPECT_TRUE(m_events.OwnLines().contains(QStringLiteral("\"kept.txt\" exists already on the server; nothing was created.")));
    EXPECT_FALSE(m_session.IsBusy());

    ASSERT_TRUE(m_session.ChangePermissions({{Path("/pub/readme.txt"), false}}, 0640, PermissionScope::ItemsOnly));
    EXPECT_EQ(ModeOf(m_root.Path("pub/readme.txt")), 0640u);

    // Files below only: the folders keep theirs.
    const mode_t subBefore = ModeOf(m_root.Path("pub/tree/sub"));
    ASSERT_TRUE(m_session.ChangePermissions({{Path("/pub/tree"), true}}, 0600, PermissionScope::FilesBelow));
    EXPECT_EQ(ModeOf(m_root.Path("pub/tree")), 0600u);
    EXPECT_EQ(ModeOf(m_root.Path("pub/tree/a.txt")), 0600u);
    EXPECT_EQ(ModeOf(m_root.Path("pub/tree/sub/b.txt")), 0600u);
    EXPECT_EQ(ModeOf(m_root.Path("pub/tree/sub")), subBefore);
    ASSERT_TRUE(m_session.ChangePermissions({{Path("/pub/tree"), true}}, 0755, PermissionScope::AllBelow));
    EXPECT_EQ(ModeOf(m_root.Path("pub/tree/sub")), 0755u);
    EXPECT_EQ(ModeOf(m_root.Path("pub/tree/sub/b.txt")), 0755u);
}

TEST_F(FtpSessionTest, AFileIsAskedForItsSizeAndTimeAndAGoneOneSaysSo)
{
    m_root.Write("pub/page.html", "<p>hello</p>");
    struct utimbuf times {1700000000, 1700000000};
    ASSERT_EQ(::utime(m_root.Path("pub/page.html").c_str(), &times), 0);
    ASSERT_TRUE(Connect(Address()));
    const RemotePath listed = m_session.ListedPath();
    quint64 size = 0;
    qint64 modified = 0;
    ASSERT_TRUE(m_session.QueryFile(Path("/pub/page.html"), size, modified));
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(modified, 1700000000);
    EXPECT_EQ(m_session.ListedPath(), listed); // asked by path: the listed folder stays

    EXPECT_FALSE(m_session.QueryFile(Path("/pub/gone.html"), size, modified));
    EXPECT_TRUE(m_events.OwnLines().contains(QStringLiteral("The size of \"/pub/gone.html\" on the server could not be read.")));
    EXPECT_FALSE(m_session.IsBusy());
}

TEST_F(FtpSessionTest, AServerWithoutSiteChmodIsToldOnceAndNothingMoreIsSent)
{
    kxtest::TempDir root;
    root.Write("a.txt", "a");
    root.Write("b.txt", "b");
    const std::string log = root.Path("commands.log");
    auto server = kxtest::StartScriptedFtpd(root.path(), {"--log", log, "--reply", "SITE=502 Command not implemented.\\r\\n"});
    ASSERT_TRUE(Connect(QStringLiteral("127.0.0.1:%1").arg(server->port())));
    EXPECT_FALSE(m_session.ChangePermissions({{Path("/a.txt"), false}, {Path("/b.txt"), false}}, 0644,
                                             PermissionScope::ItemsOnly));
    EXPECT_TRUE(m_events.OwnLines().contains(
        QStringLiteral("This server does not change permissions (it does not know SITE CHMOD).")));
    int sites = 0;
    for (const std::string& line : kxtest::ReadLines(log))
        sites += line.rfind("SITE", 0) == 0 ? 1 : 0;
    EXPECT_EQ(sites, 1);
}

} // namespace
