<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>QObject</name>
    <message>
        <source>Out Of Memory while creating an image.</source>
        <translation>Nicht genug Arbeitsspeicher, um ein Bild anzulegen.</translation>
    </message>
    <message>
        <source>There seems to be not enough usable memory.</source>
        <translation>Es scheint nicht genug nutzbarer Arbeitsspeicher vorhanden zu sein.</translation>
    </message>
    <message>
        <source>You can work with smaller images or use a 64-bit version of this program to avoid this problem. %1 %2</source>
        <translation>Um das zu vermeiden, können Sie mit kleineren Bildern arbeiten oder eine 64-Bit-Version dieses Programms verwenden. %1 %2</translation>
    </message>
</context>
<context>
    <name>metadata_spec</name>
    <message>
        <source>Not Set</source>
        <translation>Nicht gesetzt</translation>
    </message>
    <message>
        <source>Boolean</source>
        <translation>Wahrheitswert</translation>
    </message>
    <message>
        <source>Number</source>
        <translation>Zahl</translation>
    </message>
    <message>
        <source>String</source>
        <translation>Text</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>Farbe</translation>
    </message>
    <message>
        <source>Rectangle</source>
        <translation>Rechteck</translation>
    </message>
</context>
<context>
    <name>olv::application_log</name>
    <message>
        <source>Application Log</source>
        <translation>Anwendungsprotokoll</translation>
    </message>
    <message>
        <source>Save to disk</source>
        <translation>Auf Festplatte speichern</translation>
    </message>
    <message>
        <source>Clear log</source>
        <translation>Protokoll leeren</translation>
    </message>
    <message>
        <source>Network report</source>
        <translation>Netzwerkbericht</translation>
    </message>
    <message>
        <source>Clear application logs</source>
        <translation>Anwendungsprotokolle leeren</translation>
    </message>
    <message>
        <source>Do you really want to clear the application logs?</source>
        <translation>Möchten Sie die Anwendungsprotokolle wirklich leeren?</translation>
    </message>
    <message>
        <source>Failed to save application logs</source>
        <translation>Anwendungsprotokolle konnten nicht gespeichert werden</translation>
    </message>
    <message>
        <source>Can&apos;t save the application logs to
%1

You might not have write permission or the disk might be full.</source>
        <translation>Die Anwendungsprotokolle können nicht gespeichert werden unter
%1

Möglicherweise fehlt die Schreibberechtigung oder die Festplatte ist voll.</translation>
    </message>
    <message>
        <source>Failed to write the complete application logs to
%1

Could only write %2/%3 bytes. The disk might be full.</source>
        <translation>Die Anwendungsprotokolle konnten nicht vollständig geschrieben werden nach
%1

Nur %2/%3 Bytes wurden geschrieben. Die Festplatte ist möglicherweise voll.</translation>
    </message>
    <message>
        <source>Application logs saved</source>
        <translation>Anwendungsprotokolle gespeichert</translation>
    </message>
    <message>
        <source>The application logs were saved to
%1</source>
        <translation>Die Anwendungsprotokolle wurden gespeichert unter
%1</translation>
    </message>
    <message>
        <source>Show debug lines</source>
        <translation>Debug-Zeilen anzeigen</translation>
    </message>
</context>
<context>
    <name>olv::dialog_3rd_part_lib_info</name>
    <message>
        <source>About 3rd party libraries</source>
        <translation>Über Bibliotheken von Drittanbietern</translation>
    </message>
    <message>
        <source>%1 uses the following open source and/or 3rd party libraries:</source>
        <translation>%1 verwendet die folgenden Open-Source- bzw. Drittanbieter-Bibliotheken:</translation>
    </message>
    <message>
        <source>This software links dynamically to Qt, which is licensed under the GNU Lesser General Public License (LGPL).
The Qt source code is available at https://download.qt.io/archive/qt/</source>
        <translation>Diese Software bindet Qt dynamisch ein; Qt steht unter der GNU Lesser General Public License (LGPL).
Der Quellcode von Qt ist unter https://download.qt.io/archive/qt/ erhältlich.</translation>
    </message>
</context>
<context>
    <name>olv::dialog_about</name>
    <message>
        <source>About</source>
        <translation>Über</translation>
    </message>
    <message>
        <source>Version:</source>
        <translation>Version:</translation>
    </message>
    <message>
        <source>Webseite:</source>
        <translation>Webseite:</translation>
    </message>
    <message>
        <source>Click here for 3rd party library information</source>
        <translation>Hier klicken für Angaben zu Bibliotheken von Drittanbietern</translation>
    </message>
    <message>
        <source>Copyright %1 %2-%3 %4</source>
        <translation>Copyright %1 %2-%3 %4</translation>
    </message>
    <message>
        <source>This application uses ExifTool by Phil Harvey.
More information: https://exiftool.org/</source>
        <translation>Diese Anwendung verwendet ExifTool von Phil Harvey.
Weitere Informationen: https://exiftool.org/</translation>
    </message>
    <message>
        <source>This software uses the FreeImage open source image library.
See https://freeimage.sourceforge.io/ for details.
FreeImage is used under the FIPL, version 1.0.</source>
        <translation>Diese Software verwendet die Open-Source-Bildbibliothek FreeImage.
Einzelheiten unter https://freeimage.sourceforge.io/
FreeImage wird unter der FIPL, Version 1.0, verwendet.</translation>
    </message>
    <message>
        <source>This software uses the Little CMS open source colour management library.
See https://www.littlecms.com/ for details.</source>
        <translation>Diese Software verwendet die Open-Source-Farbmanagementbibliothek Little CMS.
Einzelheiten unter https://www.littlecms.com/</translation>
    </message>
</context>
<context>
    <name>olv::language</name>
    <message>
        <source>Application language changed</source>
        <translation>Sprache der Anwendung geändert</translation>
    </message>
    <message>
        <source>The application language has been changed.
The application needs to be restarted to use the new language.</source>
        <translation>Die Sprache der Anwendung wurde geändert.
Die neue Sprache gilt nach einem Neustart der Anwendung.</translation>
    </message>
    <message>
        <source>Continue working</source>
        <translation>Weiterarbeiten</translation>
    </message>
    <message>
        <source>Quit now</source>
        <translation>Jetzt beenden</translation>
    </message>
</context>
<context>
    <name>olv::open_help</name>
    <message>
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
</context>
<context>
    <name>olv::qt_message_handler</name>
    <message>
        <source>Fatal error</source>
        <translation>Schwerer Fehler</translation>
    </message>
    <message>
        <source>%1 encountered a fatal error and must be terminated:
%2</source>
        <translation>%1 hat einen schweren Fehler festgestellt und muss beendet werden:
%2</translation>
    </message>
</context>
</TS>
