#include "engine/session/FtpUrl.h"
#include "support/Printers.h"

#include <gtest/gtest.h>

namespace {

TEST(FtpUrl, AddressForms)
{
    struct Case {
        const char* address;
        bool parses;
        const char* scheme;
        const char* server;
        const char* path;
        int port;
        bool explicitPort;
    };
    const Case cases[] = {
        {"ftp://ftp.example.org", true, "ftp", "ftp.example.org", "/", 21, false},
        {"FTP://Host:2121/pub/x y", true, "ftp", "Host", "/pub/x y", 2121, true},
        {"ftp://user:pw@host/", true, "ftp", "host", "/", 21, false},
        {"ftp://[::1]:2121/a", true, "ftp", "::1", "/a", 2121, true},
        {"ftp://::1/a", true, "ftp", "::1", "/a", 21, false},
        {"http://www.example.org/", true, "http", "www.example.org", "/", 80, false},
        {"ftps://secure.example.org/pub", true, "ftps", "secure.example.org", "/pub", 990, false},
        {"FTPES://secure.example.org:2121", true, "ftpes", "secure.example.org", "/", 2121, true},
        {"ftp:///path", true, "ftp", "", "/path", 21, false},
        {"sftp://anna@shell.example.org:2222/home/anna", true, "sftp", "shell.example.org", "/home/anna", 2222, true},
        {"SFTP://shell.example.org", true, "sftp", "shell.example.org", "/", 22, false},
        {"sftp://[fe80::1]/~/x", true, "sftp", "fe80::1", "/~/x", 22, false},
        {"ssh://host/", true, "ssh", "host", "/", 0, false},
        {"sftp://host:22x/", false, "", "", "", 0, false},
        {"host.example.org", false, "", "", "", 0, false},
        {"host:21", false, "", "", "", 0, false},
        {"ftp://host:0/", false, "", "", "", 0, false},
        {"ftp://host:99999/", false, "", "", "", 0, false},
        {"ftp://host:abc/", false, "", "", "", 0, false},
        {"ftp://host:/", false, "", "", "", 0, false},
        {"ftp://[::1/", false, "", "", "", 0, false},
        {"://host", false, "", "", "", 0, false},
        {"1ftp://host", false, "", "", "", 0, false},
        {"ftp://ho st/", false, "", "", "", 0, false},
    };
    for (const Case& c : cases) {
        FtpUrl url;
        ASSERT_EQ(FtpUrl::Parse(QString::fromUtf8(c.address), url), c.parses) << c.address;
        if (!c.parses)
            continue;
        EXPECT_EQ(url.scheme, QString::fromUtf8(c.scheme)) << c.address;
        EXPECT_EQ(url.server, QString::fromUtf8(c.server)) << c.address;
        EXPECT_EQ(url.objectPath, QString::fromUtf8(c.path)) << c.address;
        EXPECT_EQ(url.port, c.port) << c.address;
        EXPECT_EQ(url.explicitPort, c.explicitPort) << c.address;
        EXPECT_EQ(url.IsFtp(), url.scheme.startsWith(QLatin1String("ftp"))) << c.address;
    }
    FtpUrl url;
    ASSERT_TRUE(FtpUrl::Parse(QStringLiteral("sftp://h/"), url));
    EXPECT_EQ(url.SchemeEncryption(), -1);
    ASSERT_TRUE(FtpUrl::Parse(QStringLiteral("ftps://h/"), url));
    EXPECT_EQ(url.SchemeEncryption(), kImplicitTls);
    ASSERT_TRUE(FtpUrl::Parse(QStringLiteral("ftpes://h/"), url));
    EXPECT_EQ(url.SchemeEncryption(), kExplicitTlsRequired);
    ASSERT_TRUE(FtpUrl::Parse(QStringLiteral("ftp://h/"), url));
    EXPECT_EQ(url.SchemeEncryption(), -1);
}

TEST(FtpUrl, OnlyFtpAndSftpAreSupported)
{
    struct Case {
        const char* address;
        bool ftp;
        bool sftp;
        SiteProtocol protocol;
    };
    const Case cases[] = {
        {"ftp://h", true, false, SiteProtocol::Ftp},    {"ftps://h", true, false, SiteProtocol::Ftp},
        {"ftpes://h", true, false, SiteProtocol::Ftp},  {"sftp://h", false, true, SiteProtocol::Sftp},
        {"Sftp://h", false, true, SiteProtocol::Sftp},  {"ssh://h", false, false, SiteProtocol::Ftp},
        {"scp://h", false, false, SiteProtocol::Ftp},   {"http://h", false, false, SiteProtocol::Ftp},
        {"sftps://h", false, false, SiteProtocol::Ftp}, {"fish://h", false, false, SiteProtocol::Ftp},
    };
    for (const Case& c : cases) {
        FtpUrl url;
        ASSERT_TRUE(FtpUrl::Parse(QString::fromUtf8(c.address), url)) << c.address;
        EXPECT_EQ(url.IsFtp(), c.ftp) << c.address;
        EXPECT_EQ(url.IsSftp(), c.sftp) << c.address;
        EXPECT_EQ(url.IsSupported(), c.ftp || c.sftp) << c.address;
        EXPECT_EQ(url.Protocol(), c.protocol) << c.address;
    }
}

TEST(FtpUrl, CredentialsComeOutOfTheAddress)
{
    struct Case {
        const char* address;
        bool taken;
        const char* rest;
        const char* user;
        const char* password;
    };
    const Case cases[] = {
        {"ftp://anna:secret@host:2121/pub", true, "ftp://host:2121/pub", "anna", "secret"},
        {"ftp://anna@host/", true, "ftp://host/", "anna", ""},
        {"anna:p%40ss%3Aw@host", true, "host", "anna", "p@ss:w"},
        {"ftp://an%20na:p@ss@host/a@b", true, "ftp://host/a@b", "an na", "p@ss"},
        {"sftp://deploy@shell.test:2222/srv", true, "sftp://shell.test:2222/srv", "deploy", ""},
        {"ftp://host/a@b", false, "ftp://host/a@b", "", ""},
        {"ftp://:pw@host/", false, "ftp://:pw@host/", "", ""},
        {"host", false, "host", "", ""},
    };
    for (const Case& c : cases) {
        QString address = QString::fromUtf8(c.address), user, password;
        EXPECT_EQ(FtpUrl::TakeCredentials(address, user, password), c.taken) << c.address;
        EXPECT_EQ(address, QString::fromUtf8(c.rest)) << c.address;
        EXPECT_EQ(user, QString::fromUtf8(c.user)) << c.address;
        EXPECT_EQ(password, QString::fromUtf8(c.password)) << c.address;
    }
}

} // namespace
