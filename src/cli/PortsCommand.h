#pragma once

#include <QJsonObject>
#include <QString>

#include "cli/CliOptions.h"
#include "cli/ExitStatus.h"
#include "platform/ports/PortIdentity.h"
#include "platform/ports/PortSource.h"

// `tessaro-update ports`: the port list, one line (or JSON object) per port, those --match takes.
ExitStatus RunPortsCommand(const CliOptions& options);

// The port list: "COM<n>  path  what the system knows", and its JSON form.
QString PortLine(const PortValue& value, const PortIdentity& identity);
QJsonObject PortJson(const PortValue& value, const PortIdentity& identity);
