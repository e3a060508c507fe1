#pragma once
// What a MAME-type executable writes for "-listxml" and "-listsoftware": the smallest lists the
// fake executables of the tests print.
#include <QByteArray>

inline const QByteArray MameMachineList = R"DAT(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE mame [
<!ELEMENT mame (machine+)>
]>

<mame build="0.261 (mame0261)" debug="no" mameconfig="10">
	<machine name="pacman" sourcefile="pacman.cpp">
		<description>Pac-Man</description>
		<rom name="pacman.6e" size="4096" crc="c1e6ab10"/>
	</machine>
</mame>
)DAT";

inline const QByteArray MameSoftwareLists = R"DAT(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE softwarelists [
<!ELEMENT softwarelists (softwarelist*)>
]>

<softwarelists>
	<softwarelist name="nes" description="NES cartridges">
		<software name="smb">
			<description>Super Mario Bros.</description>
			<rom name="smb.prg" size="32768" crc="5cf548d3"/>
		</software>
	</softwarelist>
</softwarelists>
)DAT";
