<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>myolv::account_dialog</name>
    <message>
        <source>Logged in as:</source>
        <translation>Angemeldet als:</translation>
    </message>
    <message>
        <source>Change language</source>
        <translation>Sprache ändern</translation>
    </message>
    <message>
        <source>Logout</source>
        <translation>Abmelden</translation>
    </message>
    <message>
        <source>Logout &amp; Quit?</source>
        <translation>Abmelden und beenden?</translation>
    </message>
    <message>
        <source>Do you really want to logout your MyOlv account and quit %1?</source>
        <translation>Wollen Sie sich wirklich von Ihrem MyOlv-Konto abmelden und %1 beenden?</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>Sprache:</translation>
    </message>
</context>
<context>
    <name>myolv::login_page</name>
    <message>
        <source>Login failed: %1, please try again.
%2
Code: %3</source>
        <translation>Anmeldung fehlgeschlagen: %1, bitte erneut versuchen.
%2
Code: %3</translation>
    </message>
    <message>
        <source>Login failed: Did not receive authentication_token.</source>
        <translation>Anmeldung fehlgeschlagen: Kein authentication_token erhalten.</translation>
    </message>
    <message>
        <source>Login failed: %1
Code: %2</source>
        <translation>Anmeldung fehlgeschlagen: %1
Code: %2</translation>
    </message>
    <message>
        <source>Login failed: %1</source>
        <translation>Anmeldung fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>Login failed: Unexpected error: Please check your username and password.</source>
        <translation>Anmeldung fehlgeschlagen: Unerwarteter Fehler. Bitte Benutzername und Passwort prüfen.</translation>
    </message>
    <message>
        <source>Login failed: TODO: XXX Unexpected status code: %1. XXX</source>
        <translation>Anmeldung fehlgeschlagen: Unerwarteter Statuscode: %1.</translation>
    </message>
    <message>
        <source>jane.doe@example.com</source>
        <translation>erika.muster@example.com</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>Anmelden</translation>
    </message>
    <message>
        <source>Login with My Olvanto</source>
        <translation>Mit My Olvanto anmelden</translation>
    </message>
    <message>
        <source>Forgot password?</source>
        <translation>Passwort vergessen?</translation>
    </message>
    <message>
        <source>Click here to create a &lt;b&gt;free&lt;/b&gt; account.</source>
        <translation>Hier klicken, um ein &lt;b&gt;kostenloses&lt;/b&gt; Konto anzulegen.</translation>
    </message>
    <message>
        <source>Email:</source>
        <translation>E-Mail:</translation>
    </message>
    <message>
        <source>Password:</source>
        <translation>Passwort:</translation>
    </message>
    <message>
        <source>Don&apos;t have an account?</source>
        <translation>Noch kein Konto?</translation>
    </message>
    <message>
        <source>You have been logged out for security reasons.
Please log in again.</source>
        <translation>Sie wurden aus Sicherheitsgründen abgemeldet.
Bitte melden Sie sich erneut an.</translation>
    </message>
    <message>
        <source>Please enter an email and password to login.</source>
        <translation>Bitte E-Mail-Adresse und Passwort für die Anmeldung eingeben.</translation>
    </message>
    <message>
        <source>Logging in</source>
        <translation>Anmeldung läuft</translation>
    </message>
    <message>
        <source>Verifying login</source>
        <translation>Anmeldung wird geprüft</translation>
    </message>
    <message>
        <source>Login failed: %1: %2, please try again.</source>
        <translation>Anmeldung fehlgeschlagen: %1: %2, bitte erneut versuchen.</translation>
    </message>
</context>
<context>
    <name>myolv::wait_overlay</name>
    <message>
        <source>Please Wait...</source>
        <translation>Bitte warten ...</translation>
    </message>
    <message>
        <source>This is taking longer than usual.</source>
        <translation>Das dauert länger als üblich.</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Wiederholen</translation>
    </message>
</context>
<context>
    <name>myolv_account</name>
    <message>
        <source>Not logged in</source>
        <translation>Nicht angemeldet</translation>
    </message>
</context>
<context>
    <name>myolv_api</name>
    <message>
        <source>No address of the account service is configured; nothing was sent.</source>
        <translation>Für den Kontodienst ist keine Adresse eingestellt; es wurde nichts gesendet.</translation>
    </message>
    <message>
        <source>The address of the account service is not valid; nothing was sent.</source>
        <translation>Die Adresse des Kontodienstes ist ungültig; es wurde nichts gesendet.</translation>
    </message>
    <message>
        <source>Unencrypted connection to %1 refused: the account service needs https; nothing was sent.</source>
        <translation>Unverschlüsselte Verbindung zu %1 abgelehnt: Der Kontodienst verlangt https; es wurde nichts gesendet.</translation>
    </message>
    <message>
        <source>The account service address must use https; nothing was sent.</source>
        <translation>Die Adresse des Kontodienstes muss https verwenden; es wurde nichts gesendet.</translation>
    </message>
    <message>
        <source>The sign-in token holds characters that cannot be sent; nothing was sent.</source>
        <translation>Das Anmeldetoken enthält Zeichen, die sich nicht senden lassen; es wurde nichts gesendet.</translation>
    </message>
    <message>
        <source>Network error %1: %2.</source>
        <translation>Netzwerkfehler %1: %2.</translation>
    </message>
    <message>
        <source>HTTP %1: %2.</source>
        <translation>HTTP %1: %2.</translation>
    </message>
    <message>
        <source>Failed to parse server response: %1 (%2).</source>
        <translation>Antwort des Servers nicht lesbar: %1 (%2).</translation>
    </message>
    <message>
        <source>Application needs to be updated!</source>
        <translation>Die Anwendung muss aktualisiert werden!</translation>
    </message>
    <message>
        <source>Your version of %1 is using My Olvanto in a way that will be unavailable on %2.

Please update %1 to a newer version, as this version will cease functioning on %2!</source>
        <translation>Ihre Version von %1 nutzt My Olvanto auf eine Weise, die ab %2 nicht mehr verfügbar ist.

Bitte aktualisieren Sie %1 auf eine neuere Version, denn diese Version funktioniert ab %2 nicht mehr!</translation>
    </message>
</context>
</TS>
