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
</TS>
