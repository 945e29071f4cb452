#include "engine/session/SessionSettings.h"

#include "engine/session/FtpUrl.h"

#include "engine/base/Settings.h"
#include "engine/catalog/SiteCatalog.h"

SessionSettings SessionSettings::FromProfile()
{
    using namespace kx;
    SessionSettings settings;
    settings.connectionTimeoutSeconds = GetProfileInt(settings::ConnectionTimeout);
    settings.proxyType = GetProfileInt(settings::ProxyType);
    settings.proxyName = GetProfileString(settings::ProxyName);
    settings.statusLines = GetProfileInt(settings::HideStatusCallbackInfo) == 0;
    return settings;
}

CFtpSite SiteToConnect(const QString& siteOrAddress, const QString& user, const QString& password)
{
    using namespace kx;
    CFtpSite site;
    if (CSiteCatalog().LoadSite(siteOrAddress, site) && !site.name.isEmpty())
        return site;
    site = CFtpSite();
    site.passive = GetProfileInt(settings::DefaultUsePASVMode) != 0;
    site.retries = GetProfileInt(settings::DefaultRetries);
    site.port = 21;
    site.retryDelay = GetProfileInt(settings::DefaultRetryDelay);
    site.address = siteOrAddress;
    site.localPath = GetProfileString(settings::DefaultLocalPath);
    site.login = user;
    site.password = password;
    // "ftp://anna:secret@host/" typed or given on the command line logs in
    // as anna, unless a login was given beside it.
    QString urlUser, urlPassword;
    if (FtpUrl::TakeCredentials(site.address, urlUser, urlPassword) && user.isEmpty()) {
        site.login = urlUser;
        site.password = urlPassword;
    }
    site.encryption = CSiteCatalog::DefaultEncryption();
    return site;
}
