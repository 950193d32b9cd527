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
        <source>Photo</source>
        <translation>Foto</translation>
    </message>
    <message>
        <source>Shift</source>
        <translation>Verschieben</translation>
    </message>
    <message>
        <source>Scale</source>
        <translation>Skalieren</translation>
    </message>
    <message>
        <source>Load a photo. This is the photo taken with a regular lighting setup.</source>
        <translation>Ein Foto laden. Das ist das Foto, das mit normaler Beleuchtung aufgenommen wurde.</translation>
    </message>
    <message>
        <source>Load previous photo (alphabetically)</source>
        <translation>Vorheriges Foto laden (alphabetisch)</translation>
    </message>
    <message>
        <source>Load next photo (alphabetically)</source>
        <translation>Nächstes Foto laden (alphabetisch)</translation>
    </message>
    <message>
        <source>Shift foreground image relative to the background image</source>
        <translation>Vordergrundbild gegenüber dem Hintergrundbild verschieben</translation>
    </message>
    <message>
        <source>Fit the foreground image into the background image</source>
        <translation>Vordergrundbild in das Hintergrundbild einpassen</translation>
    </message>
    <message>
        <source>Detect Newcomer</source>
        <translation>Neue Dateien erkennen</translation>
    </message>
    <message>
        <source>Automatically open new images when they appear in the folder of the currently loaded photo.
All current settings will be transferred to the new photo.</source>
        <translation>Neue Bilder automatisch öffnen, sobald sie im Ordner des geladenen Fotos erscheinen.
Alle aktuellen Einstellungen werden auf das neue Foto übertragen.</translation>
    </message>
    <message>
        <source>Auto Save</source>
        <translation>Automatisch speichern</translation>
    </message>
    <message>
        <source>Automatically save the composite image before loading a new photo</source>
        <translation>Das zusammengesetzte Bild vor dem Laden eines neuen Fotos automatisch speichern</translation>
    </message>
    <message>
        <source>Ignore orientation</source>
        <translation>Ausrichtung ignorieren</translation>
    </message>
    <message>
        <source>Ignore orientation the photo was taken with when loading it.</source>
        <translation>Die Ausrichtung, mit der das Foto aufgenommen wurde, beim Laden ignorieren.</translation>
    </message>
    <message>
        <source>LUT:</source>
        <translation>LUT:</translation>
    </message>
    <message>
        <source>Load a lookup table with will be applied to the foreground image</source>
        <translation>Eine Farbtabelle laden, die auf das Vordergrundbild angewendet wird</translation>
    </message>
    <message>
        <source>Remove loaded lookup table</source>
        <translation>Geladene Farbtabelle entfernen</translation>
    </message>
    <message>
        <source>Enable/Disable loaded lookup table</source>
        <translation>Geladene Farbtabelle ein-/ausschalten</translation>
    </message>
    <message>
        <source>Scale foreground image relative to the background image</source>
        <translation>Vordergrundbild gegenüber dem Hintergrundbild skalieren</translation>
    </message>
    <message>
        <source>Adjust lookup table intensity</source>
        <translation>Stärke der Farbtabelle einstellen</translation>
    </message>
    <message>
        <source>All Supported Image Files</source>
        <translation>Alle unterstützten Bilddateien</translation>
    </message>
    <message>
        <source>Open Photo</source>
        <translation>Foto öffnen</translation>
    </message>
    <message>
        <source>Open Lookup Table</source>
        <translation>Farbtabelle öffnen</translation>
    </message>
    <message>
        <source>LUT Files (*.cube *.3dl *.olvlut)</source>
        <translation>LUT-Dateien (*.cube *.3dl *.olvlut)</translation>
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
