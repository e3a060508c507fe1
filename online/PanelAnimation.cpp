/*
 * Grows a panel out of its centre, or shrinks it back, by animating its geometry. Both directions
 * first end an animation still under way, which restores the full rectangle, and only then measure
 * the panel. That rectangle travels with the animation as a property, so an interrupted move can
 * be undone.
 */
#include "online/PanelAnimation.h"

#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>

namespace {

constexpr char AnimationName[] = "PanelAnimation";

// The one animation of a panel: a new show or hide replaces the one under way.
QPropertyAnimation *FreshAnimation(QWidget *panel)
{
    if (auto *running = panel->findChild<QPropertyAnimation *>(QLatin1String(AnimationName), Qt::FindDirectChildrenOnly)) {
        // A hide under way gives the panel its whole geometry back before anything else.
        const QRect whole = running->property("wholeGeometry").toRect();
        running->stop();
        // After DeleteWhenStopped, stop() only schedules the deletion; deleting at once keeps a
        // later findChild from meeting the old animation under the same name.
        delete running;
        if (whole.isValid())
            panel->setGeometry(whole);
    }
    auto *animation = new QPropertyAnimation(panel, "geometry", panel);
    animation->setObjectName(QLatin1String(AnimationName));
    animation->setDuration(PanelAnimationMs);
    return animation;
}

QRect CentrePoint(const QRect &whole)
{
    // A 200 by 100 panel at (50, 40) gives (149, 89), as the halves are rounded down.
    return QRect(whole.center(), QSize(0, 0));
}

} // namespace

void ShowPanelFromCentre(QWidget *panel)
{
    if (!panel)
        return;
    QPropertyAnimation *animation = FreshAnimation(panel);
    const QRect whole = panel->geometry();
    animation->setProperty("wholeGeometry", whole);
    animation->setStartValue(CentrePoint(whole));
    animation->setEndValue(whole);
    panel->setGeometry(CentrePoint(whole));
    panel->show();
    panel->raise();
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void HidePanelToCentre(QWidget *panel)
{
    if (!panel || panel->isHidden())
        return;
    QPropertyAnimation *animation = FreshAnimation(panel);
    const QRect whole = panel->geometry();
    animation->setProperty("wholeGeometry", whole);
    animation->setStartValue(whole);
    animation->setEndValue(CentrePoint(whole));
    QPointer<QWidget> guarded = panel;
    QObject::connect(animation, &QPropertyAnimation::finished, panel, [guarded, whole] {
        if (!guarded)
            return;
        // Hidden first, so that the restored size does not flash up. A hide stopped midway emits
        // no finished() and never gets here.
        guarded->hide();
        guarded->setGeometry(whole);
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}
