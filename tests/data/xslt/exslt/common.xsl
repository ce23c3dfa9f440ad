<?xml version="1.0"?>
<!-- exsl:node-set turns a result tree fragment into nodes; exsl:object-type names types. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:exsl="http://exslt.org/common" exclude-result-prefixes="exsl">
  <xsl:output method="xml" indent="yes"/>
  <xsl:variable name="by-dept">
    <xsl:for-each select="/staff/person">
      <xsl:sort select="@dept"/>
      <d name="{@dept}" salary="{@salary}"/>
    </xsl:for-each>
  </xsl:variable>
  <xsl:template match="/">
    <report>
      <xsl:for-each select="exsl:node-set($by-dept)/d">
        <dept position="{position()}" name="{@name}" salary="{@salary}"/>
      </xsl:for-each>
      <types>
        <xsl:value-of select="concat(exsl:object-type($by-dept), ' ',
                                     exsl:object-type(exsl:node-set($by-dept)), ' ',
                                     exsl:object-type(1), ' ', exsl:object-type('x'), ' ',
                                     exsl:object-type(true()))"/>
      </types>
    </report>
  </xsl:template>
</xsl:stylesheet>
