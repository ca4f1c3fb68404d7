// PLACEHOLDER: replaced by the real implementation.
#include "platform/screen_presenter.h"

void StartScreenPresenter(ScreenPresentation, int) {}
void RefreshScreenPresenter() {}
void FinishScreenPresenter() {}
