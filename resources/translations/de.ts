<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>MainWindow</name>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Error: Couldn&apos;t open %1</source>
        <translation>Fehler: %1 konnte nicht geöffnet werden</translation>
    </message>
    <message>
        <source>Couldn&apos;t open: %1
Does it still exist? Is the drive plugged in / reachable?</source>
        <translation>%1 konnte nicht geöffnet werden.
Gibt es die Datei noch? Ist das Laufwerk angeschlossen und erreichbar?</translation>
    </message>
    <message>
        <source>Theme</source>
        <translation>Thema</translation>
    </message>
    <message>
        <source>Create a new theme from current lookup table (Photo section) and background image</source>
        <translation>Neues Thema aus der aktuellen Farbtabelle (Bereich Foto) und dem Hintergrundbild anlegen</translation>
    </message>
    <message>
        <source>Delete theme?</source>
        <translation>Thema löschen?</translation>
    </message>
    <message>
        <source>Are you sure you want to delete this theme?</source>
        <translation>Soll dieses Thema wirklich gelöscht werden?</translation>
    </message>
    <message>
        <source>Keep original size</source>
        <translation>Originalgröße beibehalten</translation>
    </message>
    <message>
        <source>Keep original size (%1x%2 - aspect ratio: %3:%4)</source>
        <translation>Originalgröße beibehalten (%1x%2 - Seitenverhältnis: %3:%4)</translation>
    </message>
    <message>
        <source>There&apos;s no output image which could be saved.
You need to load a photo first.</source>
        <translation>Es gibt kein Ausgabebild, das gespeichert werden könnte.
Laden Sie zuerst ein Foto.</translation>
    </message>
    <message>
        <source>The border is too big for the image size.
The image width and height values have to be at least twice as high as the border size value.</source>
        <translation>Der Rand ist zu groß für die Bildgröße.
Breite und Höhe des Bildes müssen mindestens doppelt so groß sein wie der Rand.</translation>
    </message>
    <message>
        <source>Save Image</source>
        <translation>Bild speichern</translation>
    </message>
    <message>
        <source>Saving failed: %1</source>
        <translation>Speichern fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>Can&apos;t save:
&quot;%1&quot;
Is the dir writeable and reachable? Is the drive plugged in / reachable?</source>
        <translation>Speichern nicht möglich:
&quot;%1&quot;
Ist der Ordner beschreibbar und erreichbar? Ist das Laufwerk angeschlossen / erreichbar?</translation>
    </message>
    <message>
        <source>Error: Saving failed at: %1</source>
        <translation>Fehler: Speichern fehlgeschlagen in: %1</translation>
    </message>
    <message>
        <source>Can&apos;t save at:
&quot;%1&quot;
Is the dir writeable and reachable? Is the drive plugged in / reachable?</source>
        <translation>Speichern nicht möglich in:
&quot;%1&quot;
Ist der Ordner beschreibbar und erreichbar? Ist das Laufwerk angeschlossen / erreichbar?</translation>
    </message>
    <message>
        <source>No background image is loaded.
Choose a background image or another background.</source>
        <translation>Es ist kein Hintergrundbild geladen.
Wählen Sie ein Hintergrundbild oder einen anderen Hintergrund.</translation>
    </message>
    <message>
        <source>Error: Empty directory: %1</source>
        <translation>Fehler: Leerer Ordner: %1</translation>
    </message>
    <message>
        <source>Can&apos;t step through a directory that is empty or can&apos;t be reached:
&quot;%1&quot;
Does it still exist? Is the drive plugged in / reachable?</source>
        <translation>Ein leerer oder nicht erreichbarer Ordner kann nicht durchlaufen werden:
&quot;%1&quot;
Gibt es ihn noch? Ist das Laufwerk angeschlossen bzw. erreichbar?</translation>
    </message>
    <message>
        <source>Error: Couldn&apos;t step through the background images</source>
        <translation>Fehler: Die Hintergrundbilder konnten nicht durchlaufen werden</translation>
    </message>
    <message>
        <source>Couldn&apos;t step through the background images. Try reloading a background image.</source>
        <translation>Die Hintergrundbilder konnten nicht durchlaufen werden. Laden Sie ein Hintergrundbild erneut.</translation>
    </message>
    <message>
        <source>Save current image?</source>
        <translation>Aktuelles Bild speichern?</translation>
    </message>
    <message>
        <source>You have activated the &quot;auto save&quot; function and the current image was not saved so far.
Do you want to save it before closing Sarvelle?</source>
        <translation>Sie haben die Funktion &quot;Automatisch speichern&quot; eingeschaltet, und das aktuelle Bild wurde bisher nicht gespeichert.
Möchten Sie es speichern, bevor Sarvelle geschlossen wird?</translation>
    </message>
    <message>
        <source>Startup failed</source>
        <translation>Start fehlgeschlagen</translation>
    </message>
    <message>
        <source>The IPC remote mode failed to start.
Error: %1 (%2)</source>
        <translation>Der IPC-Fernsteuerungsmodus konnte nicht gestartet werden.
Fehler: %1 (%2)</translation>
    </message>
    <message>
        <source>There is no image loaded which could be removed.</source>
        <translation>Es ist kein Bild geladen, das entfernt werden könnte.</translation>
    </message>
    <message>
        <source>Delete image?</source>
        <translation>Bild löschen?</translation>
    </message>
    <message>
        <source>Do you really want to delete this photo, brush and saved results?</source>
        <translation>Möchten Sie dieses Foto, seine Pinseldatei und die gespeicherten Ergebnisse wirklich löschen?</translation>
    </message>
    <message>
        <source>Some files could not be removed:
%1</source>
        <translation>Einige Dateien konnten nicht entfernt werden:
%1</translation>
    </message>
    <message>
        <source>Calculate All in Folder</source>
        <translation>Alle im Ordner berechnen</translation>
    </message>
    <message>
        <source>Auto AI Masking Disabled</source>
        <translation>Automatische KI-Maskierung ausgeschaltet</translation>
    </message>
    <message>
        <source>A lot (&gt;36) of new files have been detected and the automatic AI mask calculation checkbox has been disabled.
You can disable this cost saving feature in the settings.</source>
        <translation>Es sind sehr viele (&gt;36) neue Dateien erkannt worden, daher wurde das Kontrollkästchen für die automatische Berechnung der KI-Maske ausgeschaltet.
Diese kostensparende Funktion lässt sich in den Einstellungen abschalten.</translation>
    </message>
    <message>
        <source>Delete all brush files?</source>
        <translation>Alle Pinseldateien löschen?</translation>
    </message>
    <message>
        <source>Sarvelle saves drawn brushes and some other information in files ending with .brush.
Do you want to remove all .brush files in &quot;%1&quot;?</source>
        <translation>Sarvelle speichert gezeichnete Pinselstriche und einige weitere Angaben in Dateien mit der Endung .brush.
Sollen alle .brush-Dateien in &quot;%1&quot; entfernt werden?</translation>
    </message>
    <message>
        <source>IPC command failed.</source>
        <translation>IPC-Befehl fehlgeschlagen.</translation>
    </message>
    <message>
        <source>Metadata variable not found.</source>
        <translation>Metadaten-Variable nicht gefunden.</translation>
    </message>
    <message>
        <source>Metadata variable not compatible.</source>
        <translation>Metadaten-Variable nicht kompatibel.</translation>
    </message>
    <message>
        <source>Unknown error (%1).</source>
        <translation>Unbekannter Fehler (%1).</translation>
    </message>
    <message>
        <source>Can&apos;t set metadata</source>
        <translation>Metadaten können nicht gesetzt werden</translation>
    </message>
    <message>
        <source>Can&apos;t set metadata variable:
%1

Please make sure you have selected a valid color variable in the settings dialog.</source>
        <translation>Die Metadaten-Variable kann nicht gesetzt werden:
%1

Bitte stellen Sie sicher, dass Sie in den Einstellungen eine gültige Farbvariable ausgewählt haben.</translation>
    </message>
</context>
<context>
    <name>QDialog</name>
    <message>
        <source>Saving...</source>
        <translation>Speichern...</translation>
    </message>
    <message>
        <source>Saving... please wait.</source>
        <translation>Speichern... bitte warten.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>%1s / ~%2s</source>
        <translation>%1s / ~%2s</translation>
    </message>
</context>
<context>
    <name>sv_dialog_settings</name>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Output Format:</source>
        <translation>Ausgabeformat:</translation>
    </message>
    <message>
        <source>Compression:</source>
        <translation>Kompression:</translation>
    </message>
    <message>
        <source>Quality:</source>
        <translation>Qualität:</translation>
    </message>
    <message>
        <source>Suffix for output files:</source>
        <translation>Endung für Ausgabedateien:</translation>
    </message>
    <message>
        <source>Reopen last files on program start</source>
        <translation>Letzte Dateien beim Programmstart wieder öffnen</translation>
    </message>
    <message>
        <source>Append background name to filename</source>
        <translation>Namen des Hintergrunds an den Dateinamen anhängen</translation>
    </message>
    <message>
        <source>Keep brush when switching images</source>
        <translation>Pinsel beim Bildwechsel beibehalten</translation>
    </message>
    <message>
        <source>Mouse wheel speed:</source>
        <translation>Mausrad-Geschwindigkeit:</translation>
    </message>
    <message>
        <source>Use custom CPU core count:</source>
        <translation>Eigene Anzahl an CPU-Kernen verwenden:</translation>
    </message>
    <message>
        <source>Enable Detect Newcomer Limiter</source>
        <translation>Begrenzung für Detect Newcomer aktivieren</translation>
    </message>
    <message>
        <source>A cost saving feature that disables the automatic AI mask calculation checkbox
and shows a warning when a lot (&gt;36) of new images are detected and processed.</source>
        <translation>Eine Funktion zum Kostensparen, die das Kästchen für die automatische KI-Maskenberechnung abschaltet
und eine Warnung zeigt, wenn sehr viele (&gt;36) neue Bilder erkannt und verarbeitet werden.</translation>
    </message>
    <message>
        <source>Some color profiles are not compatible with all output formats.
In this case another color profile must be used. Use:</source>
        <translation>Manche Farbprofile sind nicht mit allen Ausgabeformaten kompatibel.
In diesem Fall muss ein anderes Farbprofil verwendet werden. Verwende:</translation>
    </message>
    <message>
        <source>Auto save only immediately after loading an image</source>
        <translation>Automatisch nur direkt nach dem Laden eines Bildes speichern</translation>
    </message>
    <message>
        <source>When this option is active the &quot;Auto Save&quot; feature will only save the result directly after an image has been loaded.
This means that changes to the image are not saved. This mode is only for some special usage cases like photo booths.
Unchecked (the default) means that the image is saved before loading another image or quitting the application.</source>
        <translation>Ist diese Option aktiv, speichert &quot;Auto Save&quot; das Ergebnis nur direkt nach dem Laden eines Bildes.
Änderungen am Bild werden also nicht gespeichert. Dieser Modus ist nur für besondere Einsätze wie Fotoboxen gedacht.
Nicht angekreuzt (die Voreinstellung) wird das Bild vor dem Laden eines anderen Bildes oder dem Beenden des Programms gespeichert.</translation>
    </message>
    <message>
        <source>Fallback brush:</source>
        <translation>Ersatzpinsel:</translation>
    </message>
    <message>
        <source>Clears the fallback brush.</source>
        <translation>Entfernt den Ersatzpinsel.</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>Sprache:</translation>
    </message>
    <message>
        <source>Transparency grid size:</source>
        <translation>Größe des Transparenzrasters:</translation>
    </message>
    <message>
        <source>Transparency grid colors:</source>
        <translation>Farben des Transparenzrasters:</translation>
    </message>
    <message>
        <source>Remove color information of fully transparent pixels</source>
        <translation>Farbinformation vollständig transparenter Pixel entfernen</translation>
    </message>
    <message>
        <source>Fills all fully transparent pixels (A: 0) with white. Often improves file size and/or saving time.</source>
        <translation>Füllt alle vollständig transparenten Pixel (A: 0) mit Weiß. Verbessert oft Dateigröße und/oder Speicherzeit.</translation>
    </message>
    <message>
        <source>Pick Korvex color metadata</source>
        <translation>Farb-Metadaten für Korvex aufnehmen</translation>
    </message>
    <message>
        <source>You can optionally reserve a certain amount of memory to keep the most recent images loaded for faster switching between them.
The memory is an upper limit and not immediatly reserved. Also only up to 95% of physical memory will be used.</source>
        <translation>Optional kann Speicher reserviert werden, um die zuletzt verwendeten Bilder für schnelleres Wechseln geladen zu halten.
Der Wert ist eine Obergrenze und wird nicht sofort belegt. Außerdem werden höchstens 95% des physischen Speichers verwendet.</translation>
    </message>
    <message>
        <source>Last images buffer (in MB):</source>
        <translation>Puffer für die letzten Bilder (in MB):</translation>
    </message>
    <message>
        <source>Use HD mode for background removal when available</source>
        <translation>HD-Modus für die Hintergrundentfernung verwenden, wenn verfügbar</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>Ok</translation>
    </message>
    <message>
        <source>Open Fallback Brush</source>
        <translation>Ersatzpinsel öffnen</translation>
    </message>
    <message>
        <source>Brush (*.brush)</source>
        <translation>Pinsel (*.brush)</translation>
    </message>
    <message>
        <source>Currently a total of %1 MB of %2 MB physical memory are available.
%3 currently uses %4 MB. With a full buffer and the currently
loaded images it would use %5 MB which is %6% of the available memory.</source>
        <translation>Derzeit sind insgesamt %1 MB von %2 MB physischem Speicher verfügbar.
%3 belegt derzeit %4 MB. Mit vollem Puffer und den derzeit
geladenen Bildern wären es %5 MB, also %6% des verfügbaren Speichers.</translation>
    </message>
    <message>
        <source>Invalid Selection</source>
        <translation>Ungültige Auswahl</translation>
    </message>
    <message>
        <source>You need to select at least one output format.</source>
        <translation>Es muss mindestens ein Ausgabeformat ausgewählt sein.</translation>
    </message>
    <message>
        <source>Invalid PNG Compression Setting</source>
        <translation>Ungültige PNG-Kompression</translation>
    </message>
    <message>
        <source>PNG Compression Strength Setting not recognized.
Enter a number between 0 and 9.</source>
        <translation>Die Stärke der PNG-Kompression wurde nicht erkannt.
Geben Sie eine Zahl zwischen 0 und 9 ein.</translation>
    </message>
    <message>
        <source>Invalid JPEG Quality Setting</source>
        <translation>Ungültige JPEG-Qualität</translation>
    </message>
    <message>
        <source>JPEG Quality Setting not recognized.
Enter a number between 1 and 100.</source>
        <translation>Die JPEG-Qualität wurde nicht erkannt.
Geben Sie eine Zahl zwischen 1 und 100 ein.</translation>
    </message>
</context>
<context>
    <name>widget_theme</name>
    <message>
        <source>Apply theme (loads lookup table and background image)</source>
        <translation>Thema anwenden (lädt Farbtabelle und Hintergrundbild)</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Update theme with current lookup table (Photo section) and background image</source>
        <translation>Thema mit der aktuellen Farbtabelle (Bereich Foto) und dem Hintergrundbild aktualisieren</translation>
    </message>
    <message>
        <source>Delete theme</source>
        <translation>Thema löschen</translation>
    </message>
</context>
<context>
    <name>widget_thumbnail</name>
    <message>
        <source>Load this photo and mask combination.</source>
        <translation>Dieses Foto mit seiner Maske laden.</translation>
    </message>
</context>
</TS>
