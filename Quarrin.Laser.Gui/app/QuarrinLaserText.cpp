/*
 * Converts Qt text to the byte forms other code needs: on Windows through the GB2312 codec when Qt
 * provides it, otherwise through Qt's file-name encoding. Device texts are read one byte per
 * character, stopping at a zero or at the given capacity.
 */
#include "QuarrinLaserText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextCodec>

namespace {
QByteArray localBytes(const QString& text)
{
#ifdef Q_OS_WIN
    if (QTextCodec* codec = QTextCodec::codecForName("GB2312")) return codec->fromUnicode(text);
#endif
    return QFile::encodeName(text);
}
} // namespace

QString toGb2312String(const QString& text)
{
    return QString::fromLocal8Bit(localBytes(text));
}

std::string toSdkPath(const QString& path)
{
    const QByteArray bytes = localBytes(path);
    // Any reader of a C string would stop at an embedded zero, so the result ends there too; with
    // no zero, every byte is kept.
    const int zero = bytes.indexOf('\0');
    return std::string(bytes.constData(), static_cast<std::size_t>(zero < 0 ? bytes.size() : zero));
}

QString fromDeviceText(const char* text, int capacity)
{
    int n = 0;
    while (n < capacity && text[n] != '\0') ++n;
    return QString::fromLatin1(text, n);
}

QString namingFile(const QString& message, const QString& path)
{
    return message + QCoreApplication::translate("QuarrinLaserText", ",文件 ") + QDir::toNativeSeparators(path);
}
