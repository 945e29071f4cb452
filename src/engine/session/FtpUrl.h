#pragma once

#include "engine/base/FtpSite.h"

#include <QString>

// An address as the user typed it: "ftp://host:port/path", "sftp://..." or
// any other "scheme://..." (which parses, but is nothing we can connect to).
// A bare host does not parse; the session then tries again with "ftp://" in
// front of it.
struct FtpUrl {
    QString scheme;      // lower case
    QString server;      // host name or address, IPv6 without brackets
    QString objectPath;  // "/" when the address names none
    int port = 0;        // the scheme's default when the address names none
    bool explicitPort = false;

    // "ftps://" is TLS from the first byte (port 990), "ftpes://" explicit
    // TLS that must succeed; "ftp://" leaves it to the site.
    bool IsFtp() const
    {
        return scheme == QLatin1String("ftp") || scheme == QLatin1String("ftps") || scheme == QLatin1String("ftpes");
    }
    // SFTP over SSH (port 22): not one of the FTP family above.
    bool IsSftp() const { return scheme == QLatin1String("sftp"); }
    // A scheme the program can connect to; "http://" and the like parse but
    // are not.
    bool IsSupported() const { return IsFtp() || IsSftp(); }
    // The protocol a site for this address speaks.
    SiteProtocol Protocol() const { return IsSftp() ? SiteProtocol::Sftp : SiteProtocol::Ftp; }
    // The encryption the scheme asks for (SiteEncryption), or -1 for "ftp".
    int SchemeEncryption() const
    {
        if (scheme == QLatin1String("ftps"))
            return kImplicitTls;
        if (scheme == QLatin1String("ftpes"))
            return kExplicitTlsRequired;
        return -1;
    }

    static bool Parse(const QString& address, FtpUrl& url);
    // Takes "user[:password]@" out of a typed address ("ftp://anna:s%40fe@host/"
    // or "anna@host"), percent-decoded, so that the address shown and traced
    // holds no password. False, with nothing changed, when it has none.
    static bool TakeCredentials(QString& address, QString& user, QString& password);
};
