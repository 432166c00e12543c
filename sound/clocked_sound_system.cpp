/*
 * Forwards each call unchanged to the SoundClock that the subclass returns from clock(); the
 * methods are final, so queueing, waiting and pacing work alike in every subclass.
 */
#include "sound/audio_output.h"
#include "sound/sound_clock.h"

namespace dulk {

void ClockedSoundSystem::queueNote(uint16_t divisor, uint32_t sounding, uint16_t gap) {
  clock().queueNote(divisor, sounding, gap);
}
void ClockedSoundSystem::waitForegroundEnd() { clock().waitForegroundEnd(); }
void ClockedSoundSystem::stopSound() { clock().stopSound(); }
void ClockedSoundSystem::finishSound() { clock().finishSound(); }
void ClockedSoundSystem::waitWhilePlaying() { clock().waitWhilePlaying(); }
void ClockedSoundSystem::paceWith(HeardPacing* pacing) { clock().paceWith(pacing); }
void ClockedSoundSystem::catchUp() { clock().catchUp(); }

}  // namespace dulk
