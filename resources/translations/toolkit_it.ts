<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="it">
<context>
    <name>QObject</name>
    <message>
        <source>Out Of Memory while creating an image.</source>
        <translation>Memoria insufficiente durante la creazione di un&apos;immagine.</translation>
    </message>
    <message>
        <source>There seems to be not enough usable memory.</source>
        <translation>Sembra che la memoria disponibile non sia sufficiente.</translation>
    </message>
    <message>
        <source>You can work with smaller images or use a 64-bit version of this program to avoid this problem. %1 %2</source>
        <translation>Per evitarlo, lavori con immagini più piccole o usi una versione a 64 bit di questo programma. %1 %2</translation>
    </message>
</context>
<context>
    <name>metadata_spec</name>
    <message>
        <source>Not Set</source>
        <translation>Non impostato</translation>
    </message>
    <message>
        <source>Boolean</source>
        <translation>Booleano</translation>
    </message>
    <message>
        <source>Number</source>
        <translation>Numero</translation>
    </message>
    <message>
        <source>String</source>
        <translation>Testo</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>Colore</translation>
    </message>
    <message>
        <source>Rectangle</source>
        <translation>Rettangolo</translation>
    </message>
</context>
<context>
    <name>olv::application_log</name>
    <message>
        <source>Application Log</source>
        <translation>Registro dell&apos;applicazione</translation>
    </message>
    <message>
        <source>Save to disk</source>
        <translation>Salva su disco</translation>
    </message>
    <message>
        <source>Clear log</source>
        <translation>Svuota registro</translation>
    </message>
    <message>
        <source>Network report</source>
        <translation>Rapporto di rete</translation>
    </message>
    <message>
        <source>Clear application logs</source>
        <translation>Svuota i registri dell&apos;applicazione</translation>
    </message>
    <message>
        <source>Do you really want to clear the application logs?</source>
        <translation>Vuoi davvero svuotare i registri dell&apos;applicazione?</translation>
    </message>
    <message>
        <source>Failed to save application logs</source>
        <translation>Impossibile salvare i registri dell&apos;applicazione</translation>
    </message>
    <message>
        <source>Can&apos;t save the application logs to
%1

You might not have write permission or the disk might be full.</source>
        <translation>Impossibile salvare i registri dell&apos;applicazione in
%1

Potresti non avere il permesso di scrittura oppure il disco è pieno.</translation>
    </message>
    <message>
        <source>Failed to write the complete application logs to
%1

Could only write %2/%3 bytes. The disk might be full.</source>
        <translation>Impossibile scrivere per intero i registri dell&apos;applicazione in
%1

Scritti solo %2/%3 byte. Il disco potrebbe essere pieno.</translation>
    </message>
    <message>
        <source>Application logs saved</source>
        <translation>Registri dell&apos;applicazione salvati</translation>
    </message>
    <message>
        <source>The application logs were saved to
%1</source>
        <translation>I registri dell&apos;applicazione sono stati salvati in
%1</translation>
    </message>
    <message>
        <source>Show debug lines</source>
        <translation>Mostra righe di debug</translation>
    </message>
</context>
<context>
    <name>olv::dialog_3rd_part_lib_info</name>
    <message>
        <source>About 3rd party libraries</source>
        <translation>Informazioni sulle librerie di terze parti</translation>
    </message>
    <message>
        <source>%1 uses the following open source and/or 3rd party libraries:</source>
        <translation>%1 usa le seguenti librerie open source o di terze parti:</translation>
    </message>
    <message>
        <source>This software links dynamically to Qt, which is licensed under the GNU Lesser General Public License (LGPL).
The Qt source code is available at https://download.qt.io/archive/qt/</source>
        <translation>Questo software si collega dinamicamente a Qt, distribuito con la GNU Lesser General Public License (LGPL).
Il codice sorgente di Qt è disponibile su https://download.qt.io/archive/qt/</translation>
    </message>
</context>
<context>
    <name>olv::dialog_about</name>
    <message>
        <source>About</source>
        <translation>Informazioni</translation>
    </message>
    <message>
        <source>Version:</source>
        <translation>Versione:</translation>
    </message>
    <message>
        <source>Webseite:</source>
        <translation>Sito web:</translation>
    </message>
    <message>
        <source>Click here for 3rd party library information</source>
        <translation>Fai clic qui per le informazioni sulle librerie di terze parti</translation>
    </message>
    <message>
        <source>Copyright %1 %2-%3 %4</source>
        <translation>Copyright %1 %2-%3 %4</translation>
    </message>
    <message>
        <source>This application uses ExifTool by Phil Harvey.
More information: https://exiftool.org/</source>
        <translation>Questa applicazione usa ExifTool di Phil Harvey.
Ulteriori informazioni: https://exiftool.org/</translation>
    </message>
    <message>
        <source>This software uses the FreeImage open source image library.
See https://freeimage.sourceforge.io/ for details.
FreeImage is used under the FIPL, version 1.0.</source>
        <translation>Questo software usa la libreria di immagini open source FreeImage.
Dettagli su https://freeimage.sourceforge.io/
FreeImage è usata con la FIPL, versione 1.0.</translation>
    </message>
    <message>
        <source>This software uses the Little CMS open source colour management library.
See https://www.littlecms.com/ for details.</source>
        <translation>Questo software usa la libreria open source di gestione del colore Little CMS.
Dettagli su https://www.littlecms.com/</translation>
    </message>
</context>
<context>
    <name>olv::language</name>
    <message>
        <source>Application language changed</source>
        <translation>Lingua dell&apos;applicazione cambiata</translation>
    </message>
    <message>
        <source>The application language has been changed.
The application needs to be restarted to use the new language.</source>
        <translation>La lingua dell&apos;applicazione è stata cambiata.
Riavvii l&apos;applicazione per usare la nuova lingua.</translation>
    </message>
    <message>
        <source>Continue working</source>
        <translation>Continua a lavorare</translation>
    </message>
    <message>
        <source>Quit now</source>
        <translation>Esci ora</translation>
    </message>
</context>
<context>
    <name>olv::open_help</name>
    <message>
        <source>Help</source>
        <translation>Guida</translation>
    </message>
</context>
<context>
    <name>olv::qt_message_handler</name>
    <message>
        <source>Fatal error</source>
        <translation>Errore grave</translation>
    </message>
    <message>
        <source>%1 encountered a fatal error and must be terminated:
%2</source>
        <translation>%1 ha riscontrato un errore grave e deve essere chiuso:
%2</translation>
    </message>
</context>
</TS>
