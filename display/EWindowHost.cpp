#include "display/EWindowHost.h"

#include "display/EInputFilter.h"

EWindowHost::EWindowHost() {
    commandEvent_.CreateManualReset(false);
}

EWindowHost::~EWindowHost() {
    // A filter opened through this host would otherwise come back to it when it closes.
    if (inputFilter_)
        inputFilter_->CloseFilter();
    commands_.DeleteAll();
}

int EWindowHost::SetInputFilter(EInputFilter* filter) {
    Lock();
    inputFilter_ = filter;
    return Unlock();
}

void EWindowHost::QueueCommand(const char16_t* fullID, int notification, int parameter) {
    if (ownerHost_) {
        ownerHost_->QueueCommand(fullID, notification, parameter);
        return;
    }
    auto* command = new EWndSpriteCmd;
    command->FullID = fullID ? fullID : u"";
    const char16_t* text = command->FullID.GetBuffer();
    int start = 0;
    for (int i = 0; i < int(command->FullID.GetLength()); ++i) {
        if (text[i] == u'\\' || text[i] == u'/')
            start = i + 1;
    }
    command->ID = command->FullID.Middle(start);
    command->Notification = notification;
    command->Parameter = parameter;
    Lock();
    if (commands_.Add(command) < 0)
        delete command;
    else
        commandEvent_.Set();
    Unlock();
}

int EWindowHost::GetCommand(EWndSpriteCmd* command, unsigned milliseconds, bool remove) {
    if (commandEvent_.Wait(milliseconds) != QOR_WAIT_SIGNALLED)
        return QOR_WAIT_TIMEOUT;
    Lock();
    EWndSpriteCmd* oldest = commands_.GetAt(0);
    if (oldest && command) {
        command->ID = oldest->ID;
        command->FullID = oldest->FullID;
        command->Notification = oldest->Notification;
        command->Parameter = oldest->Parameter;
    }
    if (oldest && remove) {
        commands_.DeleteAt(0);
        if (commands_.GetCount() == 0)
            commandEvent_.Reset();
    }
    Unlock();
    return oldest ? 0 : QOR_WAIT_TIMEOUT;
}

int EWindowHost::PreFilterMessage(WindowMessageRecord* record) {
    Lock();
    const int consumed = inputFilter_ ? inputFilter_->FilterMessage(record) : 0;
    Unlock();
    return consumed;
}
