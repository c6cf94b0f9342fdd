// Square flag pictures of the interface languages; small ones are inlined by the build.
import br from 'flag-icons/flags/1x1/br.svg';
import cn from 'flag-icons/flags/1x1/cn.svg';
import cz from 'flag-icons/flags/1x1/cz.svg';
import de from 'flag-icons/flags/1x1/de.svg';
import dk from 'flag-icons/flags/1x1/dk.svg';
import es from 'flag-icons/flags/1x1/es.svg';
import fi from 'flag-icons/flags/1x1/fi.svg';
import fr from 'flag-icons/flags/1x1/fr.svg';
import gb from 'flag-icons/flags/1x1/gb.svg';
import id from 'flag-icons/flags/1x1/id.svg';
import it from 'flag-icons/flags/1x1/it.svg';
import jp from 'flag-icons/flags/1x1/jp.svg';
import kr from 'flag-icons/flags/1x1/kr.svg';
import nl from 'flag-icons/flags/1x1/nl.svg';
import no from 'flag-icons/flags/1x1/no.svg';
import pl from 'flag-icons/flags/1x1/pl.svg';
import ru from 'flag-icons/flags/1x1/ru.svg';
import se from 'flag-icons/flags/1x1/se.svg';
import th from 'flag-icons/flags/1x1/th.svg';
import tr from 'flag-icons/flags/1x1/tr.svg';
import ua from 'flag-icons/flags/1x1/ua.svg';
import vn from 'flag-icons/flags/1x1/vn.svg';

/** @type {Record<string, string>} flag name to the picture's address */
export const FlagPictures = { br, cn, cz, de, dk, es, fi, fr, gb, id, it, jp, kr, nl, no, pl, ru, se, th, tr, ua, vn };
