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
        <source>The window closes when the run ends; Cancel stops it</source>
        <translation>Das Fenster schließt sich, wenn der Lauf endet; „Abbrechen“ beendet ihn</translation>
    </message>
    <message>
        <source>The window closes when the run ends; Abort stops it</source>
        <translation>Das Fenster schließt sich, wenn der Lauf endet; „Abbrechen“ beendet ihn</translation>
    </message>
    <message>
        <source>The window closes when the dialog is closed</source>
        <translation>Das Fenster schließt sich, wenn der Dialog geschlossen wird</translation>
    </message>
    <message>
        <source>it is not a regular file</source>
        <translation>sie ist keine gewöhnliche Datei</translation>
    </message>
    <message>
        <source>the file was not completed</source>
        <translation>die Datei wurde nicht fertig geschrieben</translation>
    </message>
    <message>
        <source>its folder is gone</source>
        <translation>ihr Ordner ist nicht mehr vorhanden</translation>
    </message>
    <message>
        <source>You have activated the &quot;auto save&quot; function and the current image was not saved so far.
Do you want to save it before closing Sarvelle?</source>
        <translation>Sie haben die Funktion &quot;Automatisch speichern&quot; eingeschaltet, und das aktuelle Bild wurde bisher nicht gespeichert.
Möchten Sie es speichern, bevor Sarvelle geschlossen wird?</translation>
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
        <source>Reset all values to their defaults</source>
        <translation>Alle Werte auf ihre Standardwerte zurücksetzen</translation>
    </message>
    <message>
        <source>Open the settings dialog</source>
        <translation>Den Einstellungsdialog öffnen</translation>
    </message>
    <message>
        <source>Show information about the application</source>
        <translation>Informationen über die Anwendung anzeigen</translation>
    </message>
    <message>
        <source>Show documentation, shortcuts and usage information</source>
        <translation>Dokumentation, Tastenkürzel und Hinweise zur Bedienung anzeigen</translation>
    </message>
    <message>
        <source>Switch to the photo view</source>
        <translation>Zur Fotoansicht wechseln</translation>
    </message>
    <message>
        <source>Switch to the mask view</source>
        <translation>Zur Maskenansicht wechseln</translation>
    </message>
    <message>
        <source>Switch to the background view</source>
        <translation>Zur Hintergrundansicht wechseln</translation>
    </message>
    <message>
        <source>Switch to the composite view</source>
        <translation>Zur Gesamtansicht wechseln</translation>
    </message>
    <message>
        <source>Switch to the output view</source>
        <translation>Zur Ausgabeansicht wechseln</translation>
    </message>
    <message>
        <source>Delete the current photo and saved image.</source>
        <translation>Das aktuelle Foto und das gespeicherte Bild löschen.</translation>
    </message>
    <message>
        <source>Save this photo</source>
        <translation>Dieses Foto speichern</translation>
    </message>
    <message>
        <source>Process all photos from this folder</source>
        <translation>Alle Fotos dieses Ordners verarbeiten</translation>
    </message>
    <message>
        <source>Changelog</source>
        <translation>Änderungsprotokoll</translation>
    </message>
    <message>
        <source>&lt;h2&gt;Sarvelle&lt;/h2&gt;&lt;h3&gt;2.6.9&lt;/h3&gt;&lt;ul&gt;&lt;li&gt;Sarvelle keeps a brush file beside every photo and restores its markings.&lt;/li&gt;&lt;li&gt;Watched folders open new photos as they arrive.&lt;/li&gt;&lt;li&gt;Remote commands over the local connection.&lt;/li&gt;&lt;/ul&gt;&lt;h3&gt;2.6.0&lt;/h3&gt;&lt;ul&gt;&lt;li&gt;AI background removal and AI shadows.&lt;/li&gt;&lt;li&gt;Output as PNG, JPEG, BMP, TIFF or TGA with the photo&apos;s metadata.&lt;/li&gt;&lt;/ul&gt;</source>
        <translation>&lt;h2&gt;Sarvelle&lt;/h2&gt;&lt;h3&gt;2.6.9&lt;/h3&gt;&lt;ul&gt;&lt;li&gt;Sarvelle legt neben jedem Foto eine Pinseldatei an und stellt ihre Markierungen wieder her.&lt;/li&gt;&lt;li&gt;Überwachte Ordner öffnen neue Fotos, sobald sie eintreffen.&lt;/li&gt;&lt;li&gt;Fernsteuerbefehle über die lokale Verbindung.&lt;/li&gt;&lt;/ul&gt;&lt;h3&gt;2.6.0&lt;/h3&gt;&lt;ul&gt;&lt;li&gt;KI-Hintergrundentfernung und KI-Schatten.&lt;/li&gt;&lt;li&gt;Ausgabe als PNG, JPEG, BMP, TIFF oder TGA mit den Metadaten des Fotos.&lt;/li&gt;&lt;/ul&gt;</translation>
    </message>
    <message>
        <source>Mask</source>
        <translation>Maske</translation>
    </message>
    <message>
        <source>Creates a mask with AI based on the input image.</source>
        <translation>Erstellt mit KI eine Maske aus dem Eingabebild.</translation>
    </message>
    <message>
        <source>Always calculates an AI mask when an image is loaded.</source>
        <translation>Berechnet beim Laden eines Bildes immer eine KI-Maske.</translation>
    </message>
    <message>
        <source>Creates a mask with AI based on the input image for every image
in the current folder that doesn&apos;t already have an AI mask.
While the folder is being processed, you can abort the process
and it will stop after the current image.</source>
        <translation>Erstellt mit KI eine Maske aus dem Eingabebild für jedes Bild
im aktuellen Ordner, das noch keine KI-Maske hat.
Während der Ordner bearbeitet wird, können Sie den Vorgang abbrechen;
er endet dann nach dem aktuellen Bild.</translation>
    </message>
    <message>
        <source>Already exists</source>
        <translation>Bereits vorhanden</translation>
    </message>
    <message>
        <source>AI mask already calculated.
Do you want to recalculate it?</source>
        <translation>Die KI-Maske wurde bereits berechnet.
Möchten Sie sie neu berechnen?</translation>
    </message>
    <message>
        <source>Please wait...</source>
        <translation>Bitte warten...</translation>
    </message>
    <message>
        <source>Abort</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Auto Optimize</source>
        <translation>Automatisch optimieren</translation>
    </message>
    <message>
        <source>Crop the photo by treating all pixels outside the red rectangle as fully transparent.
The cropping area can be adjusted by dragging the rectangle borders in the viewport.</source>
        <translation>Beschneidet das Foto, indem alle Pixel außerhalb des roten Rechtecks als vollständig transparent gelten.
Der Bereich lässt sich durch Ziehen der Rechteckränder in der Ansicht anpassen.</translation>
    </message>
    <message>
        <source>Sets and keeps the shrink rect size at this specified aspect ratio.</source>
        <translation>Setzt das Beschnittrechteck auf dieses Seitenverhältnis und hält es dort.</translation>
    </message>
    <message>
        <source>Mark parts of the mask as fully transparent. Zoom the viewport for coarser/finer detailed masking.
Hotkey: 1</source>
        <translation>Teile der Maske als vollständig transparent markieren. Zoomen Sie die Ansicht für gröbere/feinere Maskierung.
Taste: 1</translation>
    </message>
    <message>
        <source>Mark parts of the mask as fully opaque. Zoom the viewport for coarser/finer detailed masking.
Hotkey: 2</source>
        <translation>Teile der Maske als vollständig deckend markieren. Zoomen Sie die Ansicht für gröbere/feinere Maskierung.
Taste: 2</translation>
    </message>
    <message>
        <source>Erase manual mask markings. Zoom the viewport for coarser/finer detailed erasing.
Hotkey: 3</source>
        <translation>Manuelle Maskenmarkierungen löschen. Zoomen Sie die Ansicht für gröberes/feineres Löschen.
Taste: 3</translation>
    </message>
    <message>
        <source>Copy manual mask markings</source>
        <translation>Manuelle Maskenmarkierungen kopieren</translation>
    </message>
    <message>
        <source>Paste manual mask markings</source>
        <translation>Manuelle Maskenmarkierungen einfügen</translation>
    </message>
    <message>
        <source>Highlight manual mask markings</source>
        <translation>Manuelle Maskenmarkierungen hervorheben</translation>
    </message>
    <message>
        <source>Clear manual mask markings</source>
        <translation>Manuelle Maskenmarkierungen entfernen</translation>
    </message>
    <message>
        <source>Makes the brush fade more smoothly. The value is in pixel width from edge.
If the pen and the label here are colored red, the pen is too small to draw the desired smoothness.
Zoom out to draw with a bigger pen that can have such a big smoothness.</source>
        <translation>Lässt den Pinsel weicher auslaufen. Der Wert ist die Breite in Pixeln vom Rand.
Sind der Stift und diese Beschriftung rot, ist der Stift zu klein für die gewünschte Weichheit.
Zoomen Sie heraus, um mit einem größeren Stift zu zeichnen, der diese Weichheit erlaubt.</translation>
    </message>
    <message>
        <source>Activates the alternate blur mode which only blurs towards opaque areas.
Useful to smooth out the edge without making fully transparent pixels semi transparent again.</source>
        <translation>Aktiviert den alternativen Weichzeichnungsmodus, der nur zu deckenden Bereichen hin weichzeichnet.
Nützlich, um die Kante zu glätten, ohne vollständig transparente Pixel wieder halbtransparent zu machen.</translation>
    </message>
    <message>
        <source>Masks small groups of pixels to be fully transparent or opaque depending on whether they are inside or outside the subject. Pixel groups up to this size will be removed.</source>
        <translation>Maskiert kleine Pixelgruppen als vollständig transparent oder deckend, je nachdem, ob sie innerhalb oder außerhalb des Motivs liegen. Pixelgruppen bis zu dieser Größe werden entfernt.</translation>
    </message>
    <message>
        <source>Increases the size of the mask / transparent areas. Can be used to remove unwanted artifacts at the edges.</source>
        <translation>Vergrößert die Maske / die transparenten Bereiche. Kann unerwünschte Artefakte an den Rändern entfernen.</translation>
    </message>
    <message>
        <source>Blurs the mask. Can be used to smooth sharp edges.</source>
        <translation>Zeichnet die Maske weich. Kann scharfe Kanten glätten.</translation>
    </message>
    <message>
        <source>All Supported Image Files</source>
        <translation>Alle unterstützten Bilddateien</translation>
    </message>
    <message>
        <source>Open Background</source>
        <translation>Hintergrund öffnen</translation>
    </message>
    <message>
        <source>Background and Shadow</source>
        <translation>Hintergrund und Schatten</translation>
    </message>
    <message>
        <source>Set background to transparent</source>
        <translation>Hintergrund auf transparent setzen</translation>
    </message>
    <message>
        <source>Set background to white</source>
        <translation>Hintergrund auf weiß setzen</translation>
    </message>
    <message>
        <source>Set background to black</source>
        <translation>Hintergrund auf schwarz setzen</translation>
    </message>
    <message>
        <source>Set background to loaded image</source>
        <translation>Hintergrund auf das geladene Bild setzen</translation>
    </message>
    <message>
        <source>Load background image</source>
        <translation>Hintergrundbild laden</translation>
    </message>
    <message>
        <source>Load previous background (alphabetically)</source>
        <translation>Vorherigen Hintergrund laden (alphabetisch)</translation>
    </message>
    <message>
        <source>Load next background (alphabetically)</source>
        <translation>Nächsten Hintergrund laden (alphabetisch)</translation>
    </message>
    <message>
        <source>Blur the background image</source>
        <translation>Hintergrundbild weichzeichnen</translation>
    </message>
    <message>
        <source>Blur: </source>
        <translation>Unschärfe: </translation>
    </message>
    <message>
        <source>Changes the foreground color based on the colors in the background.</source>
        <translation>Ändert die Vordergrundfarbe anhand der Farben im Hintergrund.</translation>
    </message>
    <message>
        <source>Tinting: </source>
        <translation>Tönung: </translation>
    </message>
    <message>
        <source>Shadow Intensity:</source>
        <translation>Schattenstärke:</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Select image output directory. All processed images will be saved into this folder.</source>
        <translation>Ausgabeordner wählen. Alle bearbeiteten Bilder werden in diesem Ordner gespeichert.</translation>
    </message>
    <message>
        <source>choose directory to save images to</source>
        <translation>Ordner zum Speichern der Bilder wählen</translation>
    </message>
    <message>
        <source>Output Size</source>
        <translation>Ausgabegröße</translation>
    </message>
    <message>
        <source>Save the result in the size of the loaded foreground photo (background mode black, white or transparent) or in the size of the background photo</source>
        <translation>Das Ergebnis in der Größe des geladenen Vordergrundfotos (Hintergrundmodus schwarz, weiß oder transparent) oder in der Größe des Hintergrundfotos speichern</translation>
    </message>
    <message>
        <source>Subject size relative options:</source>
        <translation>Optionen relativ zur Motivgröße:</translation>
    </message>
    <message>
        <source>Use Shrink Mask rectangle instead of automatic
bounding box to determine subject size</source>
        <translation>Rechteck von „Maske verkleinern“ statt des automatischen
begrenzenden Rechtecks für die Motivgröße verwenden</translation>
    </message>
    <message>
        <source>X:</source>
        <translation>X:</translation>
    </message>
    <message>
        <source>Save the image in a specific size.
When the background mode is black, white or transparent, you can add some space around the cropped subject.
The bounding box of the subject can be displayed by the turquoise rectangle button.</source>
        <translation>Das Bild in einer bestimmten Größe speichern.
Im Hintergrundmodus schwarz, weiß oder transparent kann um das freigestellte Motiv etwas Abstand hinzugefügt werden.
Das begrenzende Rechteck des Motivs lässt sich mit der türkisfarbenen Rechteck-Schaltfläche anzeigen.</translation>
    </message>
    <message>
        <source>Y:</source>
        <translation>Y:</translation>
    </message>
    <message>
        <source>Fit</source>
        <comment>Mode in Save panel</comment>
        <translation>Einpassen</translation>
    </message>
    <message>
        <source>Fill</source>
        <comment>Mode in Save panel</comment>
        <translation>Füllen</translation>
    </message>
    <message>
        <source>Select scaling mode.
Fit: Keep aspect ratio of the subjects bounding box and fit it into the specified size as large as possible.
Fill: Same as Fit and fill the canvas with the background color to the specified size.</source>
        <translation>Skalierungsmodus wählen.
Einpassen: Seitenverhältnis des begrenzenden Rechtecks des Motivs beibehalten und es so groß wie möglich in die angegebene Größe einpassen.
Füllen: Wie Einpassen, dazu wird die Fläche bis zur angegebenen Größe mit der Hintergrundfarbe gefüllt.</translation>
    </message>
    <message>
        <source>incl. padding:</source>
        <translation>inkl. Abstand:</translation>
    </message>
    <message>
        <source>px</source>
        <translation>px</translation>
    </message>
    <message>
        <source>%</source>
        <translation>%</translation>
    </message>
    <message>
        <source>Keep size of subject</source>
        <translation>Größe des Motivs beibehalten</translation>
    </message>
    <message>
        <source>Crop the resulting image to the first pixel which is not fully transparent and add a margin around the subject if needed.
The bounding box of the subject can be displayed by the turquoise rectangle button.</source>
        <translation>Das Ergebnis bis zum ersten nicht völlig transparenten Pixel zuschneiden und bei Bedarf einen Rand um das Motiv hinzufügen.
Das begrenzende Rechteck des Motivs lässt sich mit der türkisfarbenen Rechteck-Schaltfläche anzeigen.</translation>
    </message>
    <message>
        <source>plus margin:</source>
        <translation>plus Rand:</translation>
    </message>
    <message>
        <source>Keep size, only center subject</source>
        <translation>Größe beibehalten, Motiv nur zentrieren</translation>
    </message>
    <message>
        <source>Crop the subject and center it in a canvas which has the size of the original image.
The bounding box of the subject can be displayed by the turquoise rectangle button.</source>
        <translation>Das Motiv zuschneiden und auf einer Fläche in der Größe des Originalbilds zentrieren.
Das begrenzende Rechteck des Motivs lässt sich mit der türkisfarbenen Rechteck-Schaltfläche anzeigen.</translation>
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
    <message>
        <source>Image Manipulations</source>
        <translation>Bildbearbeitung</translation>
    </message>
    <message>
        <source>Rotation:</source>
        <translation>Drehung:</translation>
    </message>
    <message>
        <source>Rotate the image.
You can also hold the alt key in the view and rotate by moving the mouse while holding a mouse button.</source>
        <translation>Dreht das Bild.
Sie können auch in der Ansicht die Alt-Taste halten und mit gedrückter Maustaste durch Bewegen der Maus drehen.</translation>
    </message>
    <message>
        <source>Interpolated pixels</source>
        <translation>Interpolierte Pixel</translation>
    </message>
    <message>
        <source>Use bilinear interpolation when rotating instead of nearest neighbor (no interpolation).</source>
        <translation>Beim Drehen bilinear interpolieren statt den nächsten Nachbarn zu nehmen (keine Interpolation).</translation>
    </message>
    <message>
        <source>auto correct</source>
        <translation>automatisch korrigieren</translation>
    </message>
    <message>
        <source>Tries to automatically detect the rotation of the object and correct it.
Works best with symmetrical objects like bottles.</source>
        <translation>Versucht, die Drehung des Objekts automatisch zu erkennen und zu korrigieren.
Funktioniert am besten bei symmetrischen Objekten wie Flaschen.</translation>
    </message>
    <message>
        <source>Rotation Mode</source>
        <translation>Drehmodus</translation>
    </message>
    <message>
        <source>You can rotate the image by clicking and dragging your mouse in the view when this mode is active.
The angle depends on the angular change seen from the view center.
Hotkey: R</source>
        <translation>In diesem Modus drehen Sie das Bild, indem Sie in der Ansicht klicken und die Maus ziehen.
Der Winkel ergibt sich aus der Winkeländerung vom Mittelpunkt der Ansicht aus gesehen.
Tastenkürzel: R</translation>
    </message>
    <message>
        <source>Alignment Mode</source>
        <translation>Ausrichtungsmodus</translation>
    </message>
    <message>
        <source>Allows to align (rotate) the image with a vertical or horizontal element in the image.
Click on a starting and an end point.
Hotkey: T</source>
        <translation>Richtet das Bild an einem senkrechten oder waagerechten Element im Bild aus (dreht es).
Klicken Sie auf einen Anfangs- und einen Endpunkt.
Tastenkürzel: T</translation>
    </message>
    <message>
        <source>Artificial Shadow</source>
        <translation>Künstlicher Schatten</translation>
    </message>
    <message>
        <source>Navigator</source>
        <translation>Navigator</translation>
    </message>
    <message>
        <source>Change the background brightness of the viewport</source>
        <translation>Ändert die Hintergrundhelligkeit der Ansicht</translation>
    </message>
    <message>
        <source>Open the external view.
The external view is a window that mirrors the viewport. It can be used e.g. to display a preview to the customer.</source>
        <translation>Öffnet die externe Ansicht.
Die externe Ansicht ist ein Fenster, das die Ansicht spiegelt. Damit lässt sich z. B. dem Kunden eine Vorschau zeigen.</translation>
    </message>
    <message>
        <source>Pick a color for use in Korvex. Left click to pick, press Escape to abort.</source>
        <translation>Eine Farbe zur Verwendung in Korvex aufnehmen. Linksklick nimmt die Farbe auf, Escape bricht ab.</translation>
    </message>
    <message>
        <source>Show the subjects bounding box as a turquoise rectangle which snaps to the first pixel which is not fully transparent.
When the background mode is set to black, white or transparent, this area is significant for all Output Size modes but the first.</source>
        <translation>Zeigt den Begrenzungsrahmen des Motivs als türkisfarbenes Rechteck, das am ersten nicht vollständig transparenten Pixel einrastet.
Ist der Hintergrund schwarz, weiß oder transparent, ist dieser Bereich für alle Ausgabegrößen-Modi außer dem ersten maßgeblich.</translation>
    </message>
    <message>
        <source>Change the viewport zoom level to the selected percentage</source>
        <translation>Setzt die Vergrößerung der Ansicht auf den gewählten Prozentwert</translation>
    </message>
    <message>
        <source>Set the viewport zoom level to 100%
(each image pixel has the size of a screen pixel, &quot;1:1&quot;)</source>
        <translation>Setzt die Vergrößerung der Ansicht auf 100%
(jedes Bildpixel hat die Größe eines Bildschirmpixels, &quot;1:1&quot;)</translation>
    </message>
    <message>
        <source>Fit</source>
        <comment>Button in Navigator panel</comment>
        <translation>Einpassen</translation>
    </message>
    <message>
        <source>Fix the image into the viewport</source>
        <translation>Passt das Bild in die Ansicht ein</translation>
    </message>
    <message>
        <source>Move to change the viewport zoom level</source>
        <translation>Verschieben, um die Vergrößerung der Ansicht zu ändern</translation>
    </message>
    <message>
        <source>AI service: connecting...</source>
        <translation>KI-Dienst: Verbindung wird hergestellt...</translation>
    </message>
    <message>
        <source>AI service: unreachable</source>
        <translation>KI-Dienst: nicht erreichbar</translation>
    </message>
    <message>
        <source>The AI service is not running or not reachable. ./run.sh starts it with the program; a request made now ends with a message.</source>
        <translation>Der KI-Dienst läuft nicht oder ist nicht erreichbar. ./run.sh startet ihn mit dem Programm; eine Anfrage endet jetzt mit einer Meldung.</translation>
    </message>
    <message>
        <source>AI service: working</source>
        <translation>KI-Dienst: arbeitet</translation>
    </message>
    <message>
        <source>AI service: ready</source>
        <translation>KI-Dienst: bereit</translation>
    </message>
    <message>
        <source>There is not enough memory to read the lookup table %1.</source>
        <translation>Es ist nicht genug Speicher vorhanden, um die Farbtabelle %1 zu lesen.</translation>
    </message>
    <message>
        <source>There is not enough memory to use the lookup table %1.</source>
        <translation>Es ist nicht genug Speicher vorhanden, um die Farbtabelle %1 zu verwenden.</translation>
    </message>
    <message>
        <source>Warning: %1 is damaged</source>
        <translation>Warnung: %1 ist beschädigt</translation>
    </message>
    <message>
        <source>%1 is damaged or incomplete (%2).
It is shown as far as it could be read: check the picture before you save a cut-out of it.</source>
        <translation>%1 ist beschädigt oder unvollständig (%2).
Es wird angezeigt, soweit es gelesen werden konnte: Prüfen Sie das Bild, bevor Sie einen Ausschnitt davon speichern.</translation>
    </message>
    <message>
        <source>%1 is a %2-bit image; photos must have at least 8 bits per channel.</source>
        <translation>%1 ist ein %2-Bit-Bild; Fotos brauchen mindestens 8 Bit je Kanal.</translation>
    </message>
    <message>
        <source>AI: network (ONNX Runtime)</source>
        <translation>KI: Netz (ONNX Runtime)</translation>
    </message>
    <message>
        <source>AI: network (OpenCV)</source>
        <translation>KI: Netz (OpenCV)</translation>
    </message>
    <message>
        <source>The AI service runs its network on OpenCV, which takes several times longer than ONNX Runtime. See its first lines for why.</source>
        <translation>Der KI-Dienst rechnet sein Netz mit OpenCV, was ein Mehrfaches der Zeit von ONNX Runtime braucht. Warum, sagen seine ersten Zeilen.</translation>
    </message>
    <message>
        <source>AI: classical segmentation — the network is not installed</source>
        <translation>KI: klassische Segmentierung — das Netz ist nicht installiert</translation>
    </message>
    <message>
        <source>Without its network the AI service finds subjects only in front of a plain backdrop. scripts/fetch-model.sh installs the network.</source>
        <translation>Ohne sein Netz findet der KI-Dienst Motive nur vor einem schlichten Hintergrund. scripts/fetch-model.sh installiert das Netz.</translation>
    </message>
    <message>
        <source>AI: classical segmentation</source>
        <translation>KI: klassische Segmentierung</translation>
    </message>
    <message>
        <source>Warning: the brush file of %1</source>
        <translation>Warnung: die Pinseldatei von %1</translation>
    </message>
    <message>
        <source>The brush file %1 is not written: %2.
No file was changed.</source>
        <translation>Die Pinseldatei %1 wird nicht geschrieben: %2.
Keine Datei wurde geändert.</translation>
    </message>
    <message>
        <source>no photo is loaded</source>
        <translation>es ist kein Foto geladen</translation>
    </message>
    <message>
        <source>The brush file %1 was damaged and could not be updated.
It is kept as %2, and a new brush file holds this photo&apos;s markings and settings.</source>
        <translation>Die Pinseldatei %1 war beschädigt und konnte nicht aktualisiert werden.
Sie wird als %2 aufbewahrt, und eine neue Pinseldatei enthält die Markierungen und Einstellungen dieses Fotos.</translation>
    </message>
    <message>
        <source>%1 is %2 x %3 (%4 megapixels); this machine opens photos up to %5 megapixels.</source>
        <translation>%1 ist %2 x %3 (%4 Megapixel) groß; dieser Rechner öffnet Fotos bis %5 Megapixel.</translation>
    </message>
    <message>
        <source>given an AI mask</source>
        <translation>mit KI-Maske versehen</translation>
    </message>
    <message>
        <source>Couldn&apos;t open: %1
%2</source>
        <translation>%1 konnte nicht geöffnet werden.
%2</translation>
    </message>
    <message>
        <source>no 8-bit form</source>
        <translation>keine 8-Bit-Form</translation>
    </message>
    <message>
        <source>It has no form with 8 bits per channel.</source>
        <translation>Es hat keine Form mit 8 Bit je Kanal.</translation>
    </message>
    <message>
        <source>The watched folder</source>
        <translation>Der überwachte Ordner</translation>
    </message>
    <message>
        <source>%1: remote mode cannot start: the command channel cannot listen on its local port: %2 (%3). Is another window already running in remote mode?</source>
        <translation>%1: Der Fernsteuerungsmodus kann nicht starten: Der Befehlskanal kann nicht an seinem lokalen Port lauschen: %2 (%3). Läuft schon ein anderes Fenster im Fernsteuerungsmodus?</translation>
    </message>
    <message>
        <source>Save All in Folder</source>
        <translation>Alle im Ordner speichern</translation>
    </message>
    <message>
        <source>saved</source>
        <translation>gespeichert</translation>
    </message>
    <message>
        <source>could not be saved</source>
        <translation>konnte nicht gespeichert werden</translation>
    </message>
    <message>
        <source>%1 of %2 photos %3</source>
        <translation>%1 von %2 Fotos %3</translation>
    </message>
    <message>
        <source>; not %1: %2</source>
        <translation>; nicht %1: %2</translation>
    </message>
    <message>
        <source>damaged: %1</source>
        <translation>beschädigt: %1</translation>
    </message>
    <message>
        <source>Not saved: %1 is damaged</source>
        <translation>Nicht gespeichert: %1 ist beschädigt</translation>
    </message>
    <message>
        <source>%1 is damaged or incomplete (%2); an unattended run does not save its cut-out. Open the photo to check the picture and save it yourself.</source>
        <translation>%1 ist beschädigt oder unvollständig (%2); ein unbeaufsichtigter Lauf speichert seine Freistellung nicht. Öffnen Sie das Foto, um das Bild zu prüfen, und speichern Sie es selbst.</translation>
    </message>
    <message>
        <source>The brush file %1 could not be read whole (%2).</source>
        <translation>Die Pinseldatei %1 konnte nicht ganz gelesen werden (%2).</translation>
    </message>
    <message>
        <source>None of its markings could be read: this photo shows no markings.</source>
        <translation>Keine ihrer Markierungen konnte gelesen werden: Dieses Foto zeigt keine Markierungen.</translation>
    </message>
    <message>
        <source>Only %1 of the %2 rows of its markings could be read; the rest of this photo shows no markings.</source>
        <translation>Nur %1 der %2 Zeilen ihrer Markierungen konnten gelesen werden; der Rest dieses Fotos zeigt keine Markierungen.</translation>
    </message>
    <message>
        <source>All of its markings could be read.</source>
        <translation>Alle ihre Markierungen konnten gelesen werden.</translation>
    </message>
    <message>
        <source>Its AI mask and AI shadow are not used: they count as not computed and are computed again.</source>
        <translation>Ihre KI-Maske und ihr KI-Schatten werden nicht verwendet: Sie gelten als nicht berechnet und werden neu berechnet.</translation>
    </message>
    <message>
        <source>Its settings could not be read: the controls keep the values they had.</source>
        <translation>Ihre Einstellungen konnten nicht gelesen werden: Die Regler behalten ihre bisherigen Werte.</translation>
    </message>
    <message>
        <source>The file stays as it is while nothing of this photo changes. The first save after a change (a stroke, a control, the AI mask computed) keeps it as %1 and writes a new brush file.</source>
        <translation>Die Datei bleibt unverändert, solange sich an diesem Foto nichts ändert. Das erste Speichern nach einer Änderung (ein Pinselstrich, ein Regler, die berechnete KI-Maske) bewahrt sie als %1 auf und schreibt eine neue Pinseldatei.</translation>
    </message>
    <message>
        <source>brush file damaged: %1</source>
        <translation>Pinseldatei beschädigt: %1</translation>
    </message>
    <message>
        <source>Not saved: the brush file of %1 is damaged</source>
        <translation>Nicht gespeichert: Die Pinseldatei von %1 ist beschädigt</translation>
    </message>
    <message>
        <source>The brush file of %1 could not be read whole (%2), so its markings are not all there; an unattended run does not save its cut-out. Open the photo to check the markings and save it yourself.</source>
        <translation>Die Pinseldatei von %1 konnte nicht ganz gelesen werden (%2), daher fehlen Markierungen; ein unbeaufsichtigter Lauf speichert seine Freistellung nicht. Öffnen Sie das Foto, um die Markierungen zu prüfen, und speichern Sie es selbst.</translation>
    </message>
    <message>
        <source>; brush files not read whole, kept aside at their rewrite: %1</source>
        <translation>; nicht ganz gelesene Pinseldateien, beim Neuschreiben aufbewahrt: %1</translation>
    </message>
    <message>
        <source>The background picture %1 is damaged or incomplete (%2).
It is used as far as it could be read: check the picture before you save a cut-out over it.</source>
        <translation>Das Hintergrundbild %1 ist beschädigt oder unvollständig (%2).
Es wird verwendet, so weit es gelesen werden konnte: Prüfen Sie das Bild, bevor Sie einen Ausschnitt darüber speichern.</translation>
    </message>
    <message>
        <source>damaged background %1: %2</source>
        <translation>beschädigter Hintergrund %1: %2</translation>
    </message>
    <message>
        <source>Not saved: %1 has a damaged background</source>
        <translation>Nicht gespeichert: %1 hat einen beschädigten Hintergrund</translation>
    </message>
    <message>
        <source>The background picture %1 is damaged or incomplete (%2); an unattended run saves no output over it. Check the picture and save the output yourself, or choose another background.</source>
        <translation>Das Hintergrundbild %1 ist beschädigt oder unvollständig (%2); ein unbeaufsichtigter Lauf speichert keine Ausgabe darüber. Prüfen Sie das Bild und speichern Sie die Ausgabe selbst, oder wählen Sie einen anderen Hintergrund.</translation>
    </message>
    <message>
        <source>The markings of %1 are not saved</source>
        <translation>Die Markierungen von %1 sind nicht gespeichert</translation>
    </message>
    <message>
        <source>The brush file %1 could not be written: %2.
The markings and settings of this photo are lost as the window closes.</source>
        <translation>Die Pinseldatei %1 konnte nicht geschrieben werden: %2.
Die Markierungen und Einstellungen dieses Fotos gehen verloren, da sich das Fenster schließt.</translation>
    </message>
    <message>
        <source>The brush file %1 could not be written: %2.
The markings and settings of this photo are lost as another photo takes its place.</source>
        <translation>Die Pinseldatei %1 konnte nicht geschrieben werden: %2.
Die Markierungen und Einstellungen dieses Fotos gehen verloren, da ein anderes Foto an seine Stelle tritt.</translation>
    </message>
    <message>
        <source>Keep Window Open</source>
        <translation>Fenster offen lassen</translation>
    </message>
    <message>
        <source>Close Anyway</source>
        <translation>Trotzdem schließen</translation>
    </message>
    <message>
        <source>Stay on This Photo</source>
        <translation>Bei diesem Foto bleiben</translation>
    </message>
    <message>
        <source>Leave and Discard Changes</source>
        <translation>Verlassen und Änderungen verwerfen</translation>
    </message>
    <message>
        <source>The brush file %1 could not be written: %2.
The markings and settings of this photo are not saved; the file there is left as it was, and your changes to this photo stay unsaved.</source>
        <translation>Die Pinseldatei %1 konnte nicht geschrieben werden: %2.
Die Markierungen und Einstellungen dieses Fotos sind nicht gespeichert; die vorhandene Datei bleibt unverändert, und Ihre Änderungen an diesem Foto bleiben ungespeichert.</translation>
    </message>
    <message>
        <source>Keep the window open to make the folder writable or to save the output elsewhere.</source>
        <translation>Lassen Sie das Fenster offen, um den Ordner beschreibbar zu machen oder die Ausgabe an anderer Stelle zu speichern.</translation>
    </message>
    <message>
        <source>Stay on this photo to make the folder writable or to save the output elsewhere.</source>
        <translation>Bleiben Sie bei diesem Foto, um den Ordner beschreibbar zu machen oder die Ausgabe an anderer Stelle zu speichern.</translation>
    </message>
    <message>
        <source>Keep the window open to remove or rename what is at that path, or to save the output elsewhere.</source>
        <translation>Lassen Sie das Fenster offen, um zu entfernen oder umzubenennen, was unter diesem Pfad liegt, oder um die Ausgabe an anderer Stelle zu speichern.</translation>
    </message>
    <message>
        <source>Stay on this photo to remove or rename what is at that path, or to save the output elsewhere.</source>
        <translation>Bleiben Sie bei diesem Foto, um zu entfernen oder umzubenennen, was unter diesem Pfad liegt, oder um die Ausgabe an anderer Stelle zu speichern.</translation>
    </message>
    <message>
        <source>Keep the window open to free space on the disk or to save the output elsewhere.</source>
        <translation>Lassen Sie das Fenster offen, um Speicherplatz auf dem Datenträger freizugeben oder die Ausgabe an anderer Stelle zu speichern.</translation>
    </message>
    <message>
        <source>Stay on this photo to free space on the disk or to save the output elsewhere.</source>
        <translation>Bleiben Sie bei diesem Foto, um Speicherplatz auf dem Datenträger freizugeben oder die Ausgabe an anderer Stelle zu speichern.</translation>
    </message>
    <message>
        <source>Keep the window open to save the output elsewhere.</source>
        <translation>Lassen Sie das Fenster offen, um die Ausgabe an anderer Stelle zu speichern.</translation>
    </message>
    <message>
        <source>Stay on this photo to save the output elsewhere.</source>
        <translation>Bleiben Sie bei diesem Foto, um die Ausgabe an anderer Stelle zu speichern.</translation>
    </message>
    <message>
        <source>The brush file %1 could not be written: %2.
If the window closes now, the markings and settings of this photo are lost.</source>
        <translation>Die Pinseldatei %1 konnte nicht geschrieben werden: %2.
Wenn sich das Fenster jetzt schließt, gehen die Markierungen und Einstellungen dieses Fotos verloren.</translation>
    </message>
    <message>
        <source>The brush file %1 could not be written: %2.
If you leave this photo now, its markings and settings are lost.</source>
        <translation>Die Pinseldatei %1 konnte nicht geschrieben werden: %2.
Wenn Sie dieses Foto jetzt verlassen, gehen seine Markierungen und Einstellungen verloren.</translation>
    </message>
    <message>
        <source>Free space on the disk, then save again.</source>
        <translation>Schaffen Sie Platz auf dem Datenträger und speichern Sie dann erneut.</translation>
    </message>
    <message>
        <source>Remove old .damaged copies of it from its folder, then save again.</source>
        <translation>Entfernen Sie alte .damaged-Kopien davon aus ihrem Ordner und speichern Sie dann erneut.</translation>
    </message>
    <message>
        <source>The file stays as it is. No name is left to keep it aside (every name for a .damaged copy is taken), so no new brush file can be written for this photo: remove old .damaged copies of it from its folder before you change anything here.</source>
        <translation>Die Datei bleibt unverändert. Es ist kein Name mehr frei, um sie beiseitezulegen (jeder Name für eine .damaged-Kopie ist vergeben), daher kann für dieses Foto keine neue Pinseldatei geschrieben werden: Entfernen Sie alte .damaged-Kopien davon aus ihrem Ordner, bevor Sie hier etwas ändern.</translation>
    </message>
    <message>
        <source>it is damaged, and no name is left to keep it aside (every name for a .damaged copy is taken)</source>
        <translation>sie ist beschädigt, und es ist kein Name mehr frei, um sie beiseitezulegen (jeder Name für eine .damaged-Kopie ist vergeben)</translation>
    </message>
    <message>
        <source>Can&apos;t save at:
&quot;%1&quot;
%2. Free space on the disk or save the output elsewhere.</source>
        <translation>Speichern nicht möglich in:
&quot;%1&quot;
%2. Schaffen Sie Platz auf dem Datenträger oder speichern Sie die Ausgabe an anderer Stelle.</translation>
    </message>
    <message>
        <source>Can&apos;t save:
&quot;%1&quot;
%2. Free space on the disk or save the output elsewhere.</source>
        <translation>Speichern nicht möglich:
&quot;%1&quot;
%2. Schaffen Sie Platz auf dem Datenträger oder speichern Sie die Ausgabe an anderer Stelle.</translation>
    </message>
    <message>
        <source>Can&apos;t save the output of %1 x %2 pixels: the memory for a picture of that size could not be had.
Choose a smaller output size and save again.</source>
        <translation>Die Ausgabe mit %1 x %2 Pixeln kann nicht gespeichert werden: Der Speicher für ein Bild dieser Größe war nicht zu bekommen.
Wählen Sie eine kleinere Ausgabegröße und speichern Sie erneut.</translation>
    </message>
    <message>
        <source>Can&apos;t save the output of %1 x %2 pixels: it holds no picture, so there is nothing to save.
Choose another output size and save again.</source>
        <translation>Die Ausgabe mit %1 x %2 Pixeln kann nicht gespeichert werden: Sie enthält kein Bild, es gibt nichts zu speichern.
Wählen Sie eine andere Ausgabegröße und speichern Sie erneut.</translation>
    </message>
    <message>
        <source>Can&apos;t save at:
&quot;%1&quot;
%2. The file is larger than the file-size limit of this session (ulimit -f): raise the limit or save a smaller output.</source>
        <translation>Speichern nicht möglich in:
&quot;%1&quot;
%2. Die Datei ist größer als die Dateigrößenbegrenzung dieser Sitzung (ulimit -f): Heben Sie die Begrenzung an oder speichern Sie eine kleinere Ausgabe.</translation>
    </message>
    <message>
        <source>Can&apos;t save:
&quot;%1&quot;
%2. The file is larger than the file-size limit of this session (ulimit -f): raise the limit or save a smaller output.</source>
        <translation>Speichern nicht möglich:
&quot;%1&quot;
%2. Die Datei ist größer als die Dateigrößenbegrenzung dieser Sitzung (ulimit -f): Heben Sie die Begrenzung an oder speichern Sie eine kleinere Ausgabe.</translation>
    </message>
    <message>
        <source>Keep the window open to remove old .damaged copies of its brush file from its folder.</source>
        <translation>Lassen Sie das Fenster offen, um alte .damaged-Kopien seiner Pinseldatei aus ihrem Ordner zu entfernen.</translation>
    </message>
    <message>
        <source>Stay on this photo to remove old .damaged copies of its brush file from its folder.</source>
        <translation>Bleiben Sie auf diesem Foto, um alte .damaged-Kopien seiner Pinseldatei aus ihrem Ordner zu entfernen.</translation>
    </message>
    <message>
        <source>a symbolic link to a file that cannot be reached</source>
        <translation>eine symbolische Verknüpfung auf eine Datei, die nicht erreichbar ist</translation>
    </message>
    <message>
        <source>a folder</source>
        <translation>ein Ordner</translation>
    </message>
    <message>
        <source>a FIFO (named pipe)</source>
        <translation>eine FIFO (benannte Pipe)</translation>
    </message>
    <message>
        <source>a device</source>
        <translation>ein Gerät</translation>
    </message>
    <message>
        <source>a socket</source>
        <translation>ein Socket</translation>
    </message>
    <message>
        <source>something other than a file</source>
        <translation>etwas anderes als eine Datei</translation>
    </message>
    <message>
        <source>it is %1, not a regular file</source>
        <translation>es ist %1, keine gewöhnliche Datei</translation>
    </message>
    <message>
        <source>%1 is %2, not a regular file, so the markings and settings of this photo cannot be saved in it.
It is left as it is; what you change on this photo stays unsaved.</source>
        <translation>%1 ist %2, keine gewöhnliche Datei, daher können die Markierungen und Einstellungen dieses Fotos nicht darin gespeichert werden.
Es bleibt unverändert; was Sie an diesem Foto ändern, bleibt ungespeichert.</translation>
    </message>
    <message>
        <source>The photo stays, but these of its files were removed:
%1</source>
        <translation>Das Foto bleibt, aber diese seiner Dateien wurden entfernt:
%1</translation>
    </message>
    <message>
        <source>there is no file at this path</source>
        <translation>unter diesem Pfad gibt es keine Datei</translation>
    </message>
    <message>
        <source>its picture cannot be read whole</source>
        <translation>sein Bild kann nicht vollständig gelesen werden</translation>
    </message>
    <message>
        <source>there is not enough memory to read its picture</source>
        <translation>es ist nicht genug Speicher frei, um sein Bild zu lesen</translation>
    </message>
    <message>
        <source>it cannot be opened</source>
        <translation>sie kann nicht geöffnet werden</translation>
    </message>
    <message>
        <source>%1 &apos;%2&apos; is not set: %3. The export folder stays %4.</source>
        <translation>%1 &apos;%2&apos; wird nicht gesetzt: %3. Der Exportordner bleibt %4.</translation>
    </message>
    <message>
        <source>the path name is unknown (ExportLocation is the only one)</source>
        <translation>der Pfadname ist unbekannt (ExportLocation ist der einzige)</translation>
    </message>
    <message>
        <source>The brush file %1 was not loaded: %2. %3</source>
        <translation>Die Pinseldatei %1 wurde nicht geladen: %2. %3</translation>
    </message>
    <message>
        <source>%1 has no brush file of its own, and the brush file %2 that such photos start from cannot be used for it: %3.
The photo starts with blank markings and keeps the settings shown before.</source>
        <translation>%1 hat keine eigene Pinseldatei, und die Pinseldatei %2, von der solche Fotos ausgehen, kann dafür nicht verwendet werden: %3.
Das Foto beginnt mit leeren Markierungen und behält die zuvor gezeigten Einstellungen.</translation>
    </message>
    <message>
        <source>Nothing was changed.</source>
        <translation>Nichts wurde geändert.</translation>
    </message>
    <message>
        <source>Nothing of %1 was changed.</source>
        <translation>An %1 wurde nichts geändert.</translation>
    </message>
    <message>
        <source>; brush files not read whole and not rewritten, their AI mask unsaved, as no name is left to keep them aside (remove old .damaged copies of them, then calculate again): %1</source>
        <translation>; nicht ganz gelesene Pinseldateien, nicht neu geschrieben und ohne gespeicherte KI-Maske, da kein Name zum Aufbewahren mehr frei ist (entfernen Sie alte .damaged-Kopien davon und berechnen Sie dann erneut): %1</translation>
    </message>
    <message>
        <source>AI mask unsaved, as its brush file could not be written: %1</source>
        <translation>KI-Maske nicht gespeichert, da die Pinseldatei nicht geschrieben werden konnte: %1</translation>
    </message>
    <message>
        <source>AI mask unsaved, as its damaged brush file was not rewritten</source>
        <translation>KI-Maske nicht gespeichert, da die beschädigte Pinseldatei nicht neu geschrieben wurde</translation>
    </message>
    <message>
        <source>AI mask request failed: %1</source>
        <translation>KI-Masken-Anfrage fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>; brush files not read whole and not rewritten, their AI mask unsaved, as the new file could not be written (they are left as they were): %1</source>
        <translation>; nicht ganz gelesene Pinseldateien, nicht neu geschrieben und ohne gespeicherte KI-Maske, da die neue Datei nicht geschrieben werden konnte (sie bleiben, wie sie waren): %1</translation>
    </message>
    <message>
        <source>; brush files not read whole, left as they were (nothing new to write into them): %1</source>
        <translation>; nicht ganz gelesene Pinseldateien, belassen, wie sie waren (nichts Neues hineinzuschreiben): %1</translation>
    </message>
    <message>
        <source>too large for the file-size limit, raise it with ulimit -f</source>
        <translation>zu groß für die Dateigrößenbegrenzung, heben Sie sie mit ulimit -f an</translation>
    </message>
    <message>
        <source>The file-size limit of this session (ulimit -f) is too low to read it (%1). Raise the limit and open the file again.</source>
        <translation>Die Dateigrößenbegrenzung dieser Sitzung (ulimit -f) ist zu niedrig, um die Datei zu lesen (%1). Heben Sie die Begrenzung an und öffnen Sie die Datei erneut.</translation>
    </message>
    <message>
        <source>name not valid UTF-8, rename the file</source>
        <translation>Name ist kein gültiges UTF-8, benennen Sie die Datei um</translation>
    </message>
    <message>
        <source>Its name is not valid UTF-8 (the bytes that do not fit are shown as \xNN), so it cannot be opened. Rename the file to open it.</source>
        <translation>Ihr Name ist kein gültiges UTF-8 (die Bytes, die nicht passen, werden als \xNN gezeigt), daher kann sie nicht geöffnet werden. Benennen Sie die Datei um, um sie zu öffnen.</translation>
    </message>
    <message>
        <source>There&apos;s no photo whose folder could be gone through.
You need to load a photo first.</source>
        <translation>Es gibt kein Foto, dessen Ordner durchlaufen werden könnte.
Laden Sie zuerst ein Foto.</translation>
    </message>
    <message>
        <source>Can&apos;t go through a folder that is gone or can&apos;t be read:
&quot;%1&quot;
Does it still exist? Is the drive plugged in / reachable?</source>
        <translation>Ein Ordner, der nicht mehr da ist oder nicht gelesen werden kann, kann nicht durchlaufen werden:
&quot;%1&quot;
Gibt es ihn noch? Ist das Laufwerk angeschlossen und erreichbar?</translation>
    </message>
    <message>
        <source>%1
The lookup table %2 was not loaded.</source>
        <translation>%1
Die Farbtabelle %2 wurde nicht geladen.</translation>
    </message>
    <message>
        <source>too large for the address-space limit, raise it with ulimit -v</source>
        <translation>zu groß für die Adressraumbegrenzung, heben Sie sie mit ulimit -v an</translation>
    </message>
    <message>
        <source>The address-space limit of this session (ulimit -v) is too low to decode it (%1). Raise the limit and open the file again.</source>
        <translation>Die Adressraumbegrenzung dieser Sitzung (ulimit -v) ist zu niedrig, um das Bild zu dekodieren (%1). Heben Sie die Begrenzung an und öffnen Sie die Datei erneut.</translation>
    </message>
    <message>
        <source>The output width (the field after &quot;X:&quot;) is empty.</source>
        <translation>Die Ausgabebreite (das Feld nach &quot;X:&quot;) ist leer.</translation>
    </message>
    <message>
        <source>The output width (the field after &quot;X:&quot;) holds &quot;%1&quot;, not a number of pixels from 1 up.</source>
        <translation>Die Ausgabebreite (das Feld nach &quot;X:&quot;) enthält &quot;%1&quot;, keine Pixelzahl ab 1.</translation>
    </message>
    <message>
        <source>The output height (the field after &quot;Y:&quot;) is empty.</source>
        <translation>Die Ausgabehöhe (das Feld nach &quot;Y:&quot;) ist leer.</translation>
    </message>
    <message>
        <source>The output height (the field after &quot;Y:&quot;) holds &quot;%1&quot;, not a number of pixels from 1 up.</source>
        <translation>Die Ausgabehöhe (das Feld nach &quot;Y:&quot;) enthält &quot;%1&quot;, keine Pixelzahl ab 1.</translation>
    </message>
    <message>
        <source>Type the width and the height of the output in pixels, or choose another output size.</source>
        <translation>Geben Sie Breite und Höhe der Ausgabe in Pixeln ein, oder wählen Sie eine andere Ausgabegröße.</translation>
    </message>
    <message>
        <source>not enough memory</source>
        <translation>nicht genug Arbeitsspeicher</translation>
    </message>
    <message>
        <source>There was not enough memory to open it. Close other programs or open a smaller photo.</source>
        <translation>Es war nicht genug Arbeitsspeicher vorhanden, um es zu öffnen. Schließen Sie andere Programme oder öffnen Sie ein kleineres Foto.</translation>
    </message>
    <message>
        <source>The command %1</source>
        <translation>Der Befehl %1</translation>
    </message>
    <message>
        <source>%1 stopped: the memory it needed could not be had.
Close other programs or work with smaller photos, and try again.</source>
        <translation>%1 wurde abgebrochen: Der benötigte Arbeitsspeicher war nicht zu bekommen.
Schließen Sie andere Programme oder arbeiten Sie mit kleineren Fotos, und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>not enough memory for a picture of %1 x %2 pixels</source>
        <translation>nicht genug Speicher für ein Bild von %1 x %2 Pixeln</translation>
    </message>
    <message>
        <source>not enough memory to open it</source>
        <translation>nicht genug Speicher zum Öffnen</translation>
    </message>
    <message>
        <source>not tried: the run stopped for lack of memory</source>
        <translation>nicht versucht: der Durchlauf endete aus Speichermangel</translation>
    </message>
    <message>
        <source>the run stopped here: %1</source>
        <translation>der Durchlauf endete hier: %1</translation>
    </message>
    <message>
        <source>not tried: the run stopped</source>
        <translation>nicht versucht: der Durchlauf endete</translation>
    </message>
    <message>
        <source>Can&apos;t save the output of the photo of %1 x %2 pixels: the memory ran out while its AI mask was asked for.
%3</source>
        <translation>Die Ausgabe des Fotos mit %1 x %2 Pixeln kann nicht gespeichert werden: Beim Anfordern seiner KI-Maske reichte der Speicher nicht aus.
%3</translation>
    </message>
    <message>
        <source>not enough memory to ask for the AI mask of the photo of %1 x %2 pixels</source>
        <translation>nicht genug Speicher, um die KI-Maske des Fotos mit %1 x %2 Pixeln anzufordern</translation>
    </message>
    <message>
        <source>Can&apos;t save the output of the photo of %1 x %2 pixels: the memory ran out while its brush file was written.
%3</source>
        <translation>Die Ausgabe des Fotos mit %1 x %2 Pixeln kann nicht gespeichert werden: Beim Schreiben seiner Pinseldatei reichte der Speicher nicht aus.
%3</translation>
    </message>
    <message>
        <source>not enough memory to write the brush file of the photo of %1 x %2 pixels</source>
        <translation>nicht genug Speicher, um die Pinseldatei des Fotos mit %1 x %2 Pixeln zu schreiben</translation>
    </message>
    <message>
        <source>There was not enough memory to open it within the address-space limit of this session (ulimit -v, %1 MiB). Raise the limit or open a smaller photo.</source>
        <translation>Innerhalb der Adressraumgrenze dieser Sitzung (ulimit -v, %1 MiB) war nicht genug Speicher vorhanden, um es zu öffnen. Erhöhen Sie die Grenze oder öffnen Sie ein kleineres Foto.</translation>
    </message>
    <message>
        <source>not enough memory for an output of %1 x %2 pixels</source>
        <translation>nicht genug Speicher für eine Ausgabe von %1 x %2 Pixeln</translation>
    </message>
    <message>
        <source>The last action</source>
        <translation>Die letzte Aktion</translation>
    </message>
    <message>
        <source>The step</source>
        <translation>Der Schritt</translation>
    </message>
    <message>
        <source>The step from %1</source>
        <translation>Der Schritt von %1 aus</translation>
    </message>
    <message>
        <source>the memory it needed could not be had</source>
        <translation>der nötige Speicher war nicht zu bekommen</translation>
    </message>
    <message>
        <source>%1 stopped: %2</source>
        <translation>%1 wurde abgebrochen: %2</translation>
    </message>
    <message>
        <source>Couldn&apos;t open: %1
Its open stopped: %2</source>
        <translation>Konnte nicht geöffnet werden: %1
Das Öffnen wurde abgebrochen: %2</translation>
    </message>
    <message>
        <source>its open stopped: %1</source>
        <translation>das Öffnen wurde abgebrochen: %1</translation>
    </message>
    <message>
        <source>Raise the address-space limit of this session (ulimit -v, %1 MiB) and save again.</source>
        <translation>Erhöhen Sie die Adressraum-Grenze dieser Sitzung (ulimit -v, %1 MiB) und speichern Sie erneut.</translation>
    </message>
    <message>
        <source>Close other programs and save again.</source>
        <translation>Schließen Sie andere Programme und speichern Sie erneut.</translation>
    </message>
    <message>
        <source>Can&apos;t save the output of %1 x %2 pixels: the memory ran out while composing the photo of %3 x %4 pixels.
%5</source>
        <translation>Die Ausgabe mit %1 x %2 Pixeln kann nicht gespeichert werden: Beim Zusammensetzen des Fotos mit %3 x %4 Pixeln reichte der Speicher nicht aus.
%5</translation>
    </message>
    <message>
        <source>not enough memory to compose the photo of %1 x %2 pixels</source>
        <translation>nicht genug Speicher, um das Foto mit %1 x %2 Pixeln zusammenzusetzen</translation>
    </message>
    <message>
        <source>Can&apos;t save the output of %1 x %2 pixels: the memory ran out while composing it on the background picture of %3 x %4 pixels.
%5</source>
        <translation>Die Ausgabe mit %1 x %2 Pixeln kann nicht gespeichert werden: Beim Zusammensetzen auf dem Hintergrundbild mit %3 x %4 Pixeln reichte der Speicher nicht aus.
%5</translation>
    </message>
    <message>
        <source>not enough memory to compose the output on the background picture of %1 x %2 pixels</source>
        <translation>nicht genug Speicher, um die Ausgabe auf dem Hintergrundbild mit %1 x %2 Pixeln zusammenzusetzen</translation>
    </message>
    <message>
        <source>an error of unknown kind</source>
        <translation>ein Fehler unbekannter Art</translation>
    </message>
    <message>
        <source>the lookup table %1 it names is missing</source>
        <translation>die darin genannte Farbtabelle %1 fehlt</translation>
    </message>
    <message>
        <source>the lookup table %1 it names cannot be read (%2)</source>
        <translation>die darin genannte Farbtabelle %1 kann nicht gelesen werden (%2)</translation>
    </message>
    <message>
        <source>there is not enough memory to read the lookup table %1 it names</source>
        <translation>es ist nicht genug Speicher frei, um die darin genannte Farbtabelle %1 zu lesen</translation>
    </message>
    <message>
        <source>the background picture %1 it names cannot be opened (%2)</source>
        <translation>das darin genannte Hintergrundbild %1 kann nicht geöffnet werden (%2)</translation>
    </message>
    <message>
        <source>the background picture %1 it names is damaged (%2)</source>
        <translation>das darin genannte Hintergrundbild %1 ist beschädigt (%2)</translation>
    </message>
    <message>
        <source>there is not enough memory for the copies of the background picture %1 it names</source>
        <translation>es ist nicht genug Speicher frei für die Kopien des darin genannten Hintergrundbilds %1</translation>
    </message>
    <message>
        <source>there is not enough memory to lay its markings and settings on the photo</source>
        <translation>es ist nicht genug Speicher frei, um ihre Markierungen und Einstellungen auf das Foto zu legen</translation>
    </message>
    <message>
        <source>there is not enough memory to read it</source>
        <translation>es ist nicht genug Speicher frei, um sie zu lesen</translation>
    </message>
    <message>
        <source>its reading stopped (%1)</source>
        <translation>ihr Lesen wurde abgebrochen (%1)</translation>
    </message>
    <message>
        <source>The view&apos;s refresh after the brush file %1 was loaded</source>
        <translation>Das Auffrischen der Ansicht nach dem Laden der Pinseldatei %1</translation>
    </message>
    <message>
        <source>there was not enough memory for the request of %1 (%2 x %3 pixels)</source>
        <translation>für die Anfrage zu %1 (%2 x %3 Pixel) reichte der Speicher nicht</translation>
    </message>
    <message>
        <source>there was not enough memory for the request of %1 (%2 x %3 pixels) within the address-space limit of this session (ulimit -v, %4 MiB)</source>
        <translation>für die Anfrage zu %1 (%2 x %3 Pixel) reichte der Speicher innerhalb der Adressraum-Grenze dieser Sitzung nicht (ulimit -v, %4 MiB)</translation>
    </message>
    <message>
        <source>The photo stays open without an AI mask. Close other programs or work with smaller photos, then click Calculate Mask to ask again.</source>
        <translation>Das Foto bleibt ohne KI-Maske geöffnet. Schließen Sie andere Programme oder arbeiten Sie mit kleineren Fotos, und klicken Sie dann auf Calculate Mask, um erneut anzufragen.</translation>
    </message>
    <message>
        <source>%1, the photo shown before, could not be shown again: the memory it needed could not be had.</source>
        <translation>%1, das zuvor gezeigte Foto, konnte nicht wieder angezeigt werden: Der nötige Speicher war nicht zu bekommen.</translation>
    </message>
    <message>
        <source>%1, the photo shown before, could not be shown again: %2</source>
        <translation>%1, das zuvor gezeigte Foto, konnte nicht wieder angezeigt werden: %2</translation>
    </message>
    <message>
        <source>Its changes that were not saved are lost.</source>
        <translation>Seine nicht gespeicherten Änderungen sind verloren.</translation>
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
    <name>scene_image</name>
    <message>
        <source>No background
image loaded.</source>
        <translation>Kein Hintergrundbild
geladen.</translation>
    </message>
</context>
<context>
    <name>sv_busy_state</name>
    <message>
        <source>Next</source>
        <translation>Weiter</translation>
    </message>
    <message>
        <source>Previous</source>
        <translation>Zurück</translation>
    </message>
    <message>
        <source>Thumbnail</source>
        <translation>Vorschaubild</translation>
    </message>
    <message>
        <source>Open Photo</source>
        <translation>Foto öffnen</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Save As</source>
        <translation>Speichern unter</translation>
    </message>
    <message>
        <source>Save All in Folder</source>
        <translation>Alle im Ordner speichern</translation>
    </message>
    <message>
        <source>Calculate Mask</source>
        <translation>Maske berechnen</translation>
    </message>
    <message>
        <source>Auto Calculate</source>
        <translation>Automatisch berechnen</translation>
    </message>
    <message>
        <source>Calculate All in Folder</source>
        <translation>Alle im Ordner berechnen</translation>
    </message>
    <message>
        <source>Open Background</source>
        <translation>Hintergrund öffnen</translation>
    </message>
    <message>
        <source>Background step</source>
        <translation>Hintergrundschritt</translation>
    </message>
    <message>
        <source>Background type</source>
        <translation>Hintergrundart</translation>
    </message>
    <message>
        <source>Theme</source>
        <translation>Thema</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Zurücksetzen</translation>
    </message>
    <message>
        <source>Open LUT</source>
        <translation>LUT öffnen</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Stroke</source>
        <translation>Pinselstrich</translation>
    </message>
    <message>
        <source>View</source>
        <translation>Ansicht</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Loading</source>
        <translation>Lädt</translation>
    </message>
    <message>
        <source>Saving</source>
        <translation>Speichert</translation>
    </message>
    <message>
        <source>Waiting for the AI mask of</source>
        <translation>Wartet auf die KI-Maske von</translation>
    </message>
    <message>
        <source>Running through the folder at</source>
        <translation>Geht den Ordner durch bei</translation>
    </message>
    <message>
        <source>A dialog is open over</source>
        <translation>Ein Dialog ist offen über</translation>
    </message>
    <message>
        <source>%1 — %2 is ignored</source>
        <translation>%1 — %2 wird ignoriert</translation>
    </message>
    <message>
        <source>Paste</source>
        <translation>Einfügen</translation>
    </message>
    <message>
        <source>Clear markings</source>
        <translation>Markierungen löschen</translation>
    </message>
    <message>
        <source>Delete point</source>
        <translation>Punkt löschen</translation>
    </message>
    <message>
        <source>Photo position</source>
        <translation>Fotoposition</translation>
    </message>
    <message>
        <source>Fit photo</source>
        <translation>Foto einpassen</translation>
    </message>
    <message>
        <source>Photo scale</source>
        <translation>Fotoskalierung</translation>
    </message>
    <message>
        <source>Crop</source>
        <translation>Zuschnitt</translation>
    </message>
    <message>
        <source>Rotation</source>
        <translation>Drehung</translation>
    </message>
    <message>
        <source>Remove LUT</source>
        <translation>LUT entfernen</translation>
    </message>
    <message>
        <source>LUT on/off</source>
        <translation>LUT ein/aus</translation>
    </message>
    <message>
        <source>LUT intensity</source>
        <translation>LUT-Intensität</translation>
    </message>
    <message>
        <source>Mask option</source>
        <translation>Maskenoption</translation>
    </message>
    <message>
        <source>Background option</source>
        <translation>Hintergrundoption</translation>
    </message>
    <message>
        <source>Output option</source>
        <translation>Ausgabeoption</translation>
    </message>
    <message>
        <source>Output folder</source>
        <translation>Ausgabeordner</translation>
    </message>
    <message>
        <source>Tool</source>
        <translation>Werkzeug</translation>
    </message>
    <message>
        <source>%1 follows the save of %2, which waits for its AI mask</source>
        <translation>%1 folgt dem Speichern von %2, das auf seine KI-Maske wartet</translation>
    </message>
    <message>
        <source>%1 is queued</source>
        <translation>%1 ist vorgemerkt</translation>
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
