<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es">
<context>
    <name>QObject</name>
    <message>
        <source>Out Of Memory while creating an image.</source>
        <translation>Memoria insuficiente al crear una imagen.</translation>
    </message>
    <message>
        <source>There seems to be not enough usable memory.</source>
        <translation>Parece que no hay suficiente memoria disponible.</translation>
    </message>
    <message>
        <source>You can work with smaller images or use a 64-bit version of this program to avoid this problem. %1 %2</source>
        <translation>Para evitarlo, puede trabajar con imágenes más pequeñas o usar una versión de 64 bits de este programa. %1 %2</translation>
    </message>
</context>
<context>
    <name>metadata_spec</name>
    <message>
        <source>Not Set</source>
        <translation>Sin definir</translation>
    </message>
    <message>
        <source>Boolean</source>
        <translation>Booleano</translation>
    </message>
    <message>
        <source>Number</source>
        <translation>Número</translation>
    </message>
    <message>
        <source>String</source>
        <translation>Texto</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>Color</translation>
    </message>
    <message>
        <source>Rectangle</source>
        <translation>Rectángulo</translation>
    </message>
</context>
<context>
    <name>olv::application_log</name>
    <message>
        <source>Application Log</source>
        <translation>Registro de la aplicación</translation>
    </message>
    <message>
        <source>Save to disk</source>
        <translation>Guardar en disco</translation>
    </message>
    <message>
        <source>Clear log</source>
        <translation>Vaciar registro</translation>
    </message>
    <message>
        <source>Network report</source>
        <translation>Informe de red</translation>
    </message>
    <message>
        <source>Clear application logs</source>
        <translation>Vaciar los registros de la aplicación</translation>
    </message>
    <message>
        <source>Do you really want to clear the application logs?</source>
        <translation>¿Seguro que desea vaciar los registros de la aplicación?</translation>
    </message>
    <message>
        <source>Failed to save application logs</source>
        <translation>No se pudieron guardar los registros de la aplicación</translation>
    </message>
    <message>
        <source>Can&apos;t save the application logs to
%1

You might not have write permission or the disk might be full.</source>
        <translation>No se pueden guardar los registros de la aplicación en
%1

Puede que no tenga permiso de escritura o que el disco esté lleno.</translation>
    </message>
    <message>
        <source>Failed to write the complete application logs to
%1

Could only write %2/%3 bytes. The disk might be full.</source>
        <translation>No se pudieron escribir completos los registros de la aplicación en
%1

Solo se escribieron %2/%3 bytes. Puede que el disco esté lleno.</translation>
    </message>
    <message>
        <source>Application logs saved</source>
        <translation>Registros de la aplicación guardados</translation>
    </message>
    <message>
        <source>The application logs were saved to
%1</source>
        <translation>Los registros de la aplicación se guardaron en
%1</translation>
    </message>
    <message>
        <source>Show debug lines</source>
        <translation>Mostrar líneas de depuración</translation>
    </message>
</context>
<context>
    <name>olv::dialog_3rd_part_lib_info</name>
    <message>
        <source>About 3rd party libraries</source>
        <translation>Acerca de las bibliotecas de terceros</translation>
    </message>
    <message>
        <source>%1 uses the following open source and/or 3rd party libraries:</source>
        <translation>%1 usa las siguientes bibliotecas de código abierto o de terceros:</translation>
    </message>
    <message>
        <source>This software links dynamically to Qt, which is licensed under the GNU Lesser General Public License (LGPL).
The Qt source code is available at https://download.qt.io/archive/qt/</source>
        <translation>Este software enlaza dinámicamente con Qt, que se distribuye bajo la GNU Lesser General Public License (LGPL).
El código fuente de Qt está disponible en https://download.qt.io/archive/qt/</translation>
    </message>
</context>
<context>
    <name>olv::dialog_about</name>
    <message>
        <source>About</source>
        <translation>Acerca de</translation>
    </message>
    <message>
        <source>Version:</source>
        <translation>Versión:</translation>
    </message>
    <message>
        <source>Webseite:</source>
        <translation>Sitio web:</translation>
    </message>
    <message>
        <source>Click here for 3rd party library information</source>
        <translation>Haga clic aquí para ver las bibliotecas de terceros</translation>
    </message>
    <message>
        <source>Copyright %1 %2-%3 %4</source>
        <translation>Copyright %1 %2-%3 %4</translation>
    </message>
    <message>
        <source>This application uses ExifTool by Phil Harvey.
More information: https://exiftool.org/</source>
        <translation>Esta aplicación usa ExifTool de Phil Harvey.
Más información: https://exiftool.org/</translation>
    </message>
    <message>
        <source>This software uses the FreeImage open source image library.
See https://freeimage.sourceforge.io/ for details.
FreeImage is used under the FIPL, version 1.0.</source>
        <translation>Este software usa la biblioteca de imágenes de código abierto FreeImage.
Más detalles en https://freeimage.sourceforge.io/
FreeImage se usa bajo la FIPL, versión 1.0.</translation>
    </message>
    <message>
        <source>This software uses the Little CMS open source colour management library.
See https://www.littlecms.com/ for details.</source>
        <translation>Este software usa la biblioteca de gestión del color de código abierto Little CMS.
Más detalles en https://www.littlecms.com/</translation>
    </message>
</context>
<context>
    <name>olv::language</name>
    <message>
        <source>Application language changed</source>
        <translation>Idioma de la aplicación cambiado</translation>
    </message>
    <message>
        <source>The application language has been changed.
The application needs to be restarted to use the new language.</source>
        <translation>Se ha cambiado el idioma de la aplicación.
Reinicie la aplicación para usar el nuevo idioma.</translation>
    </message>
    <message>
        <source>Continue working</source>
        <translation>Seguir trabajando</translation>
    </message>
    <message>
        <source>Quit now</source>
        <translation>Salir ahora</translation>
    </message>
</context>
<context>
    <name>olv::open_help</name>
    <message>
        <source>Help</source>
        <translation>Ayuda</translation>
    </message>
</context>
<context>
    <name>olv::qt_message_handler</name>
    <message>
        <source>Fatal error</source>
        <translation>Error grave</translation>
    </message>
    <message>
        <source>%1 encountered a fatal error and must be terminated:
%2</source>
        <translation>%1 ha encontrado un error grave y debe cerrarse:
%2</translation>
    </message>
</context>
</TS>
